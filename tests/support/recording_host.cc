/*
 * Each call goes to the wrapped host, and an event is recorded only for what that host reports as
 * done: a failed call adds none, and a short write adds just the bytes it moved. open ties a
 * watched file's handle to a position, which seek, read and write keep current so that a plain
 * write can be recorded with its offset. Handles without a position pass unrecorded, but a
 * successful folder sync is recorded whatever its path.
 */
#include "support/recording_host.h"

namespace vfimg {

FileHandle RecordingHost::open(const std::string& path, OpenMode mode) {
  FileHandle h = target().open(path, mode);
  // Paths are matched only here, as exact strings, so a file opened before watch names it stays
  // unrecorded on that handle.
  if (h == kNoFile || paths_.count(path) == 0) return h;
  positions_[h] = {path, 0};
  bool creates = mode == OpenMode::kCreateWrite || mode == OpenMode::kCreateNew ||
                 mode == OpenMode::kCreateOrdinary;
  if (creates) record_.push_back({false, 0, {}, RecordedWrite::Kind::kCreate, path});
  return h;
}

bool RecordingHost::seek(FileHandle h, uint32_t offset) {
  bool ok = target().seek(h, offset);
  auto it = positions_.find(h);
  if (ok && it != positions_.end()) it->second.offset = offset;
  return ok;
}

long RecordingHost::read(FileHandle h, void* buf, size_t n) {
  long got = target().read(h, buf, n);
  auto it = positions_.find(h);
  // Reads and writes share one position: after reading 16 bytes from offset 0, the next write is
  // recorded at 16.
  if (got > 0 && it != positions_.end()) it->second.offset += static_cast<uint32_t>(got);
  return got;
}

long RecordingHost::write(FileHandle h, const void* buf, size_t n) {
  long put = target().write(h, buf, n);
  auto it = positions_.find(h);
  if (put > 0 && it != positions_.end()) {
    const uint8_t* bytes = static_cast<const uint8_t*>(buf);
    record_.push_back({false,
                       it->second.offset,
                       {bytes, bytes + put},
                       RecordedWrite::Kind::kWrite,
                       it->second.path});
    it->second.offset += static_cast<uint32_t>(put);
  }
  return put;
}

// Records the caller's offset and leaves the tracked position alone, so a later plain write
// continues from the earlier one.
long RecordingHost::write_at(FileHandle h, uint32_t offset, const void* buf, size_t n) {
  long put = target().write_at(h, offset, buf, n);
  auto it = positions_.find(h);
  if (put > 0 && it != positions_.end()) {
    const uint8_t* bytes = static_cast<const uint8_t*>(buf);
    record_.push_back(
        {false, offset, {bytes, bytes + put}, RecordedWrite::Kind::kWrite, it->second.path});
  }
  return put;
}

bool RecordingHost::sync(FileHandle h) {
  bool ok = target().sync(h);
  auto it = positions_.find(h);
  if (ok && it != positions_.end()) {
    record_.push_back({true, 0, {}, RecordedWrite::Kind::kSync, it->second.path});
  }
  return ok;
}

bool RecordingHost::sync_folder(const std::string& path) {
  bool ok = target().sync_folder(path);
  if (ok) record_.push_back({false, 0, {}, RecordedWrite::Kind::kSyncFolder, path});
  return ok;
}

bool RecordingHost::remove(const std::string& path) {
  bool ok = target().remove(path);
  if (ok && paths_.count(path) == 1) {
    record_.push_back({false, 0, {}, RecordedWrite::Kind::kRemove, path});
  }
  return ok;
}

bool RecordingHost::close(FileHandle h) {
  // Dropped even when the close fails: a later open of an unwatched file could get the same handle
  // value, and its writes would be recorded under this path.
  positions_.erase(h);
  return target().close(h);
}

}  // namespace vfimg
