// Opening a DiskFile for a run. Every run of vfimg and vfimg-disk holds the
// DiskFile's lock from before it reads the first byte until it closes the
// file, so runs that overlap take turns instead of writing over each other's
// changes: a run that may write holds it alone, runs that only read share it
// with each other. A run that finds the lock taken tells the user once and
// waits for it.
#pragma once

#include <optional>
#include <string>

#include "host/host.h"
#include "host/output.h"

namespace vfimg {

// The environment variable that sets how long a run waits for the lock, in
// seconds (a decimal number; 0 = do not wait).
inline constexpr const char* kLockTimeoutVariable = "VFIMG_LOCK_TIMEOUT";
inline constexpr unsigned long kDefaultLockWaitMs = 30000;

// The wait that kLockTimeoutVariable asks for in milliseconds, the default
// when it is not set, or nullopt when its value is not a number of seconds.
std::optional<unsigned long> lock_wait_from_env(Host& host);

struct LockedFile {
  FileHandle handle = kNoFile;
  bool open_failed = false;     // the file itself could not be opened; nothing was printed
  bool journal_failed = false;  // open_diskfile: its journal could not be dealt with (printed)
};

// Opens `path` in `mode` and takes its lock in `lock_mode` (kShared only for
// a run that never writes the file). While another run keeps it from being had,
// writes "PROGRAM: PATH is in use by another run; waiting up to N seconds" to
// the reason stream of `out` once and waits. When the path names another file after the
// wait (the holder replaced it by rename), opens and locks that one, a few
// times at most. Returns the handle, locked; or kNoFile, with open_failed set
// when an open failed (the caller reports that its own way), otherwise after
// writing one line to the reason stream: the wait setting is no number, the lock
// stayed taken ("... is in use by another run" without a wait, "... is still
// in use after N seconds; giving up" after it), the host cannot lock the file,
// or the file kept being replaced.
LockedFile open_locked(Host& host, Output& out, const std::string& path, OpenMode mode,
                       LockMode lock_mode, const char* program);

// How every run opens a DiskFile: open_locked, then, under the lock and before
// the first byte is read, recover_journal (journal.h) for a write-back that a
// crash cut short, its lines going to `out`'s error stream. A run that asked
// for a shared lock and finds a journal opens the file again under the
// exclusive lock to roll back (and keeps that lock). A journal that
// cannot be dealt with fails the open: the file is closed again and kNoFile
// returned with journal_failed set (the journal's trouble was printed).
LockedFile open_diskfile(Host& host, Output& out, const std::string& path, OpenMode mode,
                         LockMode lock_mode, const char* program);

}  // namespace vfimg
