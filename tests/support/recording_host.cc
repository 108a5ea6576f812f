#include "support/recording_host.h"

namespace vfimg {

FileHandle RecordingHost::open(const std::string& path, OpenMode mode) {
  FileHandle h = target().open(path, mode);
  if (h != kNoFile && path == path_) positions_[h] = 0;
  return h;
}

bool RecordingHost::seek(FileHandle h, uint32_t offset) {
  bool ok = target().seek(h, offset);
  auto it = positions_.find(h);
  if (ok && it != positions_.end()) it->second = offset;
  return ok;
}

long RecordingHost::read(FileHandle h, void* buf, size_t n) {
  long got = target().read(h, buf, n);
  auto it = positions_.find(h);
  if (got > 0 && it != positions_.end()) it->second += static_cast<uint32_t>(got);
  return got;
}

long RecordingHost::write(FileHandle h, const void* buf, size_t n) {
  long put = target().write(h, buf, n);
  auto it = positions_.find(h);
  if (put > 0 && it != positions_.end()) {
    const uint8_t* bytes = static_cast<const uint8_t*>(buf);
    record_.push_back({false, it->second, {bytes, bytes + put}});
    it->second += static_cast<uint32_t>(put);
  }
  return put;
}

long RecordingHost::write_at(FileHandle h, uint32_t offset, const void* buf, size_t n) {
  long put = target().write_at(h, offset, buf, n);
  if (put > 0 && positions_.count(h) == 1) {
    const uint8_t* bytes = static_cast<const uint8_t*>(buf);
    record_.push_back({false, offset, {bytes, bytes + put}});
  }
  return put;
}

bool RecordingHost::sync(FileHandle h) {
  bool ok = target().sync(h);
  if (ok && positions_.count(h) == 1) record_.push_back({true, 0, {}});
  return ok;
}

bool RecordingHost::close(FileHandle h) {
  positions_.erase(h);
  return target().close(h);
}

}  // namespace vfimg
