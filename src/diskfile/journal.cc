/*
 * Keeps the old and new bytes of a write-back in a file beside the disk file, so that a write-back
 * cut short can be undone. write_journal encodes and syncs that file; recover_journal later reads
 * it, decodes it, compares it with the disk file, and then either rolls the old bytes back or
 * discards the journal. Failures to read leave the journal in place, since removing it would lose
 * the only copy of the old bytes. The order of syncs and removals carries the guarantee.
 */
#include "diskfile/journal.h"

#include <cstring>

namespace vfimg {
namespace {

constexpr char kMagic[8] = {'V', 'F', 'I', 'M', 'G', 'J', 'N', 'L'};
constexpr uint32_t kVersion = 1;
// No journal of a DiskFile (at most a few MiB) comes near this; a larger file
// under the journal's name is not read into memory.
constexpr long long kLargestJournal = 64LL << 20;

// A checksum to notice a cut or damaged journal; it is no cryptographic hash.
uint64_t fnv1a(const uint8_t* bytes, size_t n) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (size_t i = 0; i < n; ++i) {
    hash ^= bytes[i];
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

// Lowest byte first, whatever the machine's own order: 258 in 4 bytes becomes 02 01 00 00.
void put_number(std::vector<uint8_t>& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Reads the journal's fields in order; any read past the end makes ok false.
class Reader {
 public:
  // Keeps a reference, so the vector must outlive the reader. `end` may lie before the vector's
  // end, which lets decode_journal keep the checksum out of the fields.
  Reader(const std::vector<uint8_t>& bytes, size_t end) : bytes_(bytes), end_(end) {}
  uint64_t number(int n) {
    if (!has(static_cast<size_t>(n))) return 0;
    uint64_t value = 0;
    for (int i = 0; i < n; ++i) value |= uint64_t{bytes_[pos_ + i]} << (8 * i);
    pos_ += static_cast<size_t>(n);
    return value;
  }
  std::vector<uint8_t> bytes(uint64_t n) {
    if (!has(n)) return {};
    std::vector<uint8_t> out(bytes_.begin() + static_cast<long>(pos_),
                             bytes_.begin() + static_cast<long>(pos_ + n));
    pos_ += n;
    return out;
  }
  bool ok() const { return ok_; }
  bool at_end() const { return pos_ == end_; }

 private:
  // Once false, ok_ stays false, so callers may read several fields and check once. pos_ never
  // passes end_, so the subtraction cannot wrap, and a huge n from the file cannot overflow as
  // pos_ + n could.
  bool has(uint64_t n) {
    ok_ = ok_ && n <= end_ - pos_;
    return ok_;
  }
  const std::vector<uint8_t>& bytes_;
  size_t end_;
  size_t pos_ = 0;
  bool ok_ = true;
};

// A short write continues from where it stopped; a result of 0 counts as failure, or the loop
// would never end.
bool write_all(Host& host, FileHandle h, const uint8_t* data, size_t n) {
  for (size_t done = 0; done < n;) {
    long put = host.write(h, data + done, n - done);
    if (put <= 0) return false;
    done += static_cast<size_t>(put);
  }
  return true;
}

std::string reason_of(Host& host) {
  std::string reason = host.last_error();
  return reason.empty() ? "the host moved no byte" : reason;
}

// Reads the whole journal; nullopt after a line saying why it could not.
std::optional<std::vector<uint8_t>> read_journal(Host& host, const std::string& path, Output& out,
                                                 const char* program) {
  FileHandle h = host.open(path, OpenMode::kRead);
  std::optional<std::vector<uint8_t>> bytes;
  // An open failure becomes length -1 and so shares the "cannot read" message below, while a file
  // over the limit has already had its own line.
  long long length = h == kNoFile ? -1 : host.length(h);
  if (length > kLargestJournal) {
    out.errf("%s: %s is too large to be a journal; left alone\n", program, path.c_str());
  } else if (length >= 0) {
    bytes.emplace(static_cast<size_t>(length));
    if (read_fully(host, h, bytes->data(), bytes->size()) != length) bytes.reset();
  }
  if (!bytes && length <= kLargestJournal) {
    // The reason is taken before the handle is closed, as a later host call might replace the last
    // error.
    out.errf("%s: cannot read %s: %s\n", program, path.c_str(), reason_of(host).c_str());
  }
  if (h != kNoFile) host.close(h);
  return bytes;
}

// kCannotTell is kept apart from kNo because kNo leads to the journal's removal, which a mere read
// error must not cause.
enum class Match { kYes, kNo, kCannotTell };

// Whether the DiskFile is the file the journal was written for: the same file
// id and length, and every region holding only its old or its new bytes (a
// write-back cut short). Bytes of anything else mean the file was written
// since, by a later run or another program, and the journal is stale.
Match journal_matches(Host& host, FileHandle disk, const Journal& j, bool& all_old) {
  // Meaningful only with kYes: true then means that no byte of the write-back shows in the file.
  all_old = true;
  std::string id = host.file_id(disk);
  // An empty id on either side proves nothing, so the check falls to length and contents.
  if (!id.empty() && !j.file_id.empty() && id != j.file_id) return Match::kNo;
  long long length = host.length(disk);
  if (length < 0) return Match::kCannotTell;
  if (length != static_cast<long long>(j.disk_length)) return Match::kNo;
  for (const JournalRegion& r : j.regions) {
    // Widened to 64 bits so that an offset near the 32-bit limit cannot wrap past this check.
    if (uint64_t{r.offset} + r.before.size() > j.disk_length) return Match::kNo;
    std::vector<uint8_t> now(r.before.size());
    if (read_fully_at(host, disk, r.offset, now.data(), now.size()) !=
        static_cast<long>(now.size())) {
      return Match::kCannotTell;
    }
    for (size_t i = 0; i < now.size(); ++i) {
      // Compared byte by byte, since a write may stop anywhere. With before 10 20 and after 11 21,
      // a file holding 11 20 matches and needs a rollback, while 12 20 does not match.
      if (now[i] != r.before[i] && now[i] != r.after[i]) return Match::kNo;
      if (now[i] != r.before[i]) all_old = false;
    }
  }
  return Match::kYes;
}

// Writes every region's old bytes back, the last region first (regions never
// overlap, but the order costs nothing), and syncs.
bool roll_back(Host& host, FileHandle disk, const Journal& j) {
  // Repeating this is harmless: if it is cut short, each byte is still old or new, so the journal
  // matches again on the next run.
  for (auto r = j.regions.rbegin(); r != j.regions.rend(); ++r) {
    if (!write_fully_at(host, disk, r->offset, r->before.data(), r->before.size())) {
      return false;
    }
  }
  return host.sync(disk);
}

bool remove_and_tell(Host& host, const std::string& disk_path, Output& out, const char* program) {
  std::string reason;
  if (remove_journal(host, disk_path, reason)) return true;
  out.errf("%s: cannot remove %s: %s\n", program, journal_path(disk_path).c_str(), reason.c_str());
  return false;
}

}  // namespace

std::string journal_path(const std::string& disk_path) { return disk_path + kJournalSuffix; }

std::vector<uint8_t> encode_journal(const Journal& j) {
  // The order of fields here must stay in step with decode_journal.
  std::vector<uint8_t> out(kMagic, kMagic + sizeof kMagic);
  put_number(out, kVersion, 4);
  put_number(out, j.file_id.size(), 4);
  out.insert(out.end(), j.file_id.begin(), j.file_id.end());
  put_number(out, j.disk_length, 8);
  put_number(out, j.regions.size(), 4);
  for (const JournalRegion& r : j.regions) {
    put_number(out, r.offset, 4);
    put_number(out, r.before.size(), 4);
    out.insert(out.end(), r.before.begin(), r.before.end());
    // `after` has no length of its own: decoding reads as many bytes as `before` has, so both must
    // be the same size.
    out.insert(out.end(), r.after.begin(), r.after.end());
  }
  put_number(out, fnv1a(out.data(), out.size()), 8);
  return out;
}

std::optional<Journal> decode_journal(const std::vector<uint8_t>& bytes) {
  // At least 16 bytes are required, so the subtraction of the 8 checksum bytes below cannot wrap.
  if (bytes.size() < sizeof kMagic + 8 || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) {
    return std::nullopt;
  }
  size_t body = bytes.size() - 8;
  Reader hash(bytes, bytes.size());
  hash.bytes(body);
  // The checksum is verified before any length or count in the body is used.
  if (hash.number(8) != fnv1a(bytes.data(), body)) return std::nullopt;
  Reader in(bytes, body);
  in.bytes(sizeof kMagic);
  if (in.number(4) != kVersion) return std::nullopt;
  Journal j;
  std::vector<uint8_t> id = in.bytes(in.number(4));
  j.file_id.assign(id.begin(), id.end());
  j.disk_length = in.number(8);
  uint64_t count = in.number(4);
  // Checking ok() ends the loop at the first region that runs past the end, however large the
  // count claims to be.
  for (uint64_t i = 0; i < count && in.ok(); ++i) {
    JournalRegion r;
    r.offset = static_cast<uint32_t>(in.number(4));
    uint64_t n = in.number(4);
    r.before = in.bytes(n);
    r.after = in.bytes(n);
    j.regions.push_back(std::move(r));
  }
  // Bytes left over after the last region are refused just like missing ones.
  if (!in.ok() || !in.at_end()) return std::nullopt;
  return j;
}

bool write_journal(Host& host, const std::string& disk_path, const Journal& journal,
                   std::string& reason) {
  const std::string path = journal_path(disk_path);
  FileHandle h = host.open(path, OpenMode::kCreateNew);
  if (h == kNoFile) {
    reason = reason_of(host);
    return false;
  }
  std::vector<uint8_t> bytes = encode_journal(journal);
  // Success needs the contents synced, the handle closed without error and the folder synced, in
  // that order; the folder sync is for the new name to survive a crash as well.
  bool ok = write_all(host, h, bytes.data(), bytes.size()) && host.sync(h);
  if (!ok) reason = reason_of(host);
  // The handle is closed even after a failed write, but `ok` keeps the first reason from being
  // overwritten.
  if (!host.close(h) && ok) {
    ok = false;
    reason = reason_of(host);
  }
  if (ok && !host.sync_folder(path)) {
    ok = false;
    reason = reason_of(host);
  }
  // A journal that was not completed is taken away again; the result of this removal is not
  // reported.
  if (!ok) host.remove(path);
  return ok;
}

bool remove_journal(Host& host, const std::string& disk_path, std::string& reason) {
  if (host.remove(journal_path(disk_path))) return true;
  reason = reason_of(host);
  return false;
}

JournalRecovery recover_journal(Host& host, const std::string& disk_path, FileHandle disk,
                                bool writable, Output& out, const char* program) {
  const std::string path = journal_path(disk_path);
  switch (host.file_kind(path)) {
    case FileKind::kNone:
      return JournalRecovery::kNone;
    case FileKind::kOther:
      // Never followed nor removed: the user has to look at it.
      out.errf(
          "%s: %s is no ordinary file (or cannot be looked at), so it cannot be a "
          "journal; remove it\n",
          program, path.c_str());
      return JournalRecovery::kFailed;
    case FileKind::kOrdinary:
      break;
  }
  std::optional<std::vector<uint8_t>> bytes = read_journal(host, path, out, program);
  if (!bytes) return JournalRecovery::kFailed;
  std::optional<Journal> journal = decode_journal(*bytes);
  bool all_old = true;
  // A journal that does not decode is handled as kNo: it is removed without comparing or writing
  // the disk file, and only the message differs.
  Match match = journal ? journal_matches(host, disk, *journal, all_old) : Match::kNo;
  if (match == Match::kCannotTell) {
    out.errf("%s: cannot read %s to roll it back: %s\n", program, disk_path.c_str(),
             reason_of(host).c_str());
    return JournalRecovery::kFailed;
  }
  if (match == Match::kNo) {
    if (!remove_and_tell(host, disk_path, out, program)) return JournalRecovery::kFailed;
    out.errf(journal ? "%s: %s: removed a journal that is not this file's as it is now\n"
                     : "%s: %s: discarded an unfinished journal; the file was not touched\n",
             program, disk_path.c_str());
    return JournalRecovery::kDiscarded;
  }
  // If every byte is still old there is nothing to write, and only the journal has to go.
  if (!all_old) {
    // A run that opened the disk file for reading cannot write through its own handle, so a second
    // one is opened for the rollback and closed afterwards.
    FileHandle target = writable ? disk : host.open(disk_path, OpenMode::kReadWrite);
    bool rolled = target != kNoFile && roll_back(host, target, *journal);
    std::string reason = rolled ? "" : reason_of(host);
    if (target != kNoFile && target != disk) host.close(target);
    if (!rolled) {
      out.errf("%s: cannot roll %s back from %s: %s\n", program, disk_path.c_str(), path.c_str(),
               reason.c_str());
      return JournalRecovery::kFailed;
    }
  }
  // Removed only after roll_back has synced the old bytes; the other way round, a crash in between
  // could leave a half-written file with nothing to restore it from.
  if (!remove_and_tell(host, disk_path, out, program)) return JournalRecovery::kFailed;
  out.errf("%s: %s: rolled back a write-back that was cut short\n", program, disk_path.c_str());
  return JournalRecovery::kRolledBack;
}

}  // namespace vfimg
