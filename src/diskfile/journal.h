// The rollback journal of a write-back that must overwrite bytes the DiskFile
// still needs until the write-back is whole: the clusters of a replaced file
// that its new version reuses, directory entries that move to other slots.
// Before the first such byte is written, every region the write-back writes
// is copied, with its old and its new bytes, into a journal file beside the
// DiskFile (NAME.vfimg-journal), which is synced with its folder; once the
// DiskFile's writes are durable the journal is removed. A run that opens the
// DiskFile, under its lock, first rolls back a write-back that a crash or a
// power loss cut short, from a complete journal that belongs to the file.
//
// The journal's bytes, all numbers little-endian:
//   8  "VFIMGJNL"
//   4  version, 1
//   4  length n of the DiskFile's file id, then n bytes of it
//   8  the DiskFile's length
//   4  number of regions; each region: 4 offset in the DiskFile, 4 length k,
//      k bytes before the write-back, k bytes after it
//   8  FNV-1a hash of every byte before it
// A journal whose hash or length does not hold was cut short while it was
// written, before the DiskFile was touched.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/output.h"

namespace vfimg {

inline constexpr const char* kJournalSuffix = ".vfimg-journal";

// Where the journal of the DiskFile `disk_path` lies.
std::string journal_path(const std::string& disk_path);

// One stretch of the DiskFile a write-back writes, with what it held before
// and what it holds after (the same length).
struct JournalRegion {
  uint32_t offset = 0;
  std::vector<uint8_t> before;
  std::vector<uint8_t> after;
};

struct Journal {
  std::string file_id;       // Host::file_id of the DiskFile
  uint64_t disk_length = 0;  // the DiskFile's length, which no write-back changes
  std::vector<JournalRegion> regions;
};

// The journal's bytes, and back; decode_journal returns nullopt for bytes that
// are not one whole journal (cut short, torn or anything else).
std::vector<uint8_t> encode_journal(const Journal& journal);
std::optional<Journal> decode_journal(const std::vector<uint8_t>& bytes);

// Writes the journal of `disk_path` and makes it durable: created only where
// nothing has its name (never through a link, never over another file),
// written, synced, closed, and its folder synced. False on any failure, after
// removing what it created, with the host's reason in `reason`.
bool write_journal(Host& host, const std::string& disk_path, const Journal& journal,
                   std::string& reason);

// Removes the journal once the write-back it guards is durable; false, with the
// host's reason, when it could not.
bool remove_journal(Host& host, const std::string& disk_path, std::string& reason);

enum class JournalRecovery {
  kNone,        // no journal
  kRolledBack,  // a complete journal of this file: its regions hold their old bytes again
  kDiscarded,   // a journal cut short, or one that is not this file's as it is now: removed
  kFailed,      // a journal that could not be read, applied or removed, or is no file
};

// Run at every open of a DiskFile, under its lock, before its first byte is
// read. Looks for the journal of `disk_path` (`disk` is the DiskFile, open for
// reading and writing when `writable`, else for reading only; then a second
// handle is opened to write). A complete journal whose file id and length are
// the DiskFile's, and whose regions hold only their old or new bytes, is
// applied: the old bytes are written back and synced, the journal removed, and
// "PROGRAM: PATH: rolled back a write-back that was cut short" goes to `out`'s
// error stream. A journal cut short is removed ("discarded an unfinished
// journal"), and so is one that does not match ("... that is not this file's").
// kFailed, after a line saying why, when the journal cannot be read,
// written back or removed, or anything else has its name (a link, a folder, a
// pipe; never followed nor removed); the DiskFile may then be in the state
// the crash left.
JournalRecovery recover_journal(Host& host, const std::string& disk_path, FileHandle disk,
                                bool writable, Output& out, const char* program);

}  // namespace vfimg
