/*
 * Every file call asks should_fail first, which counts it and compares the count with the number
 * set through fail_at. A call picked to fail returns its failure value without reaching the
 * wrapped host, except close and a kShort transfer, which still pass something on. The count is
 * shared by all handles and kinds of call, so one more call in the code under test shifts what a
 * given number hits. The Fault value matters only to the four transfer calls; the others fail the
 * same way for each.
 */
#include "support/fault_host.h"

namespace vfimg {

// Must run exactly once per file call. The count is never reset: after 5 calls, fail_at(7) lets
// the sixth through and fails the seventh, and with persistent the eighth too. injected_last_ is
// rewritten each time, so last_error gives the injected reason only until the next file call.
bool FaultHost::should_fail() {
  ++calls_;
  bool fail = fail_at_ > 0 && (calls_ == fail_at_ || (persistent_ && calls_ > fail_at_));
  if (fail) fired_ = true;
  injected_last_ = fail;
  return fail;
}

FileHandle FaultHost::open(const std::string& path, OpenMode mode) {
  if (should_fail()) return kNoFile;
  return target().open(path, mode);
}

bool FaultHost::seek(FileHandle h, uint32_t offset) {
  if (should_fail()) return false;
  return target().seek(h, offset);
}

long FaultHost::read(FileHandle h, void* buf, size_t n) {
  if (should_fail()) {
    if (fault_ == Fault::kError) return -1;
    if (fault_ == Fault::kNothing) return 0;
    return target().read(h, buf, n / 2);
  }
  return target().read(h, buf, n);
}

long FaultHost::write(FileHandle h, const void* buf, size_t n) {
  if (should_fail()) {
    if (fault_ == Fault::kError) return -1;
    if (fault_ == Fault::kNothing) return 0;
    // The first half is really passed on, so the file can be left partly written; n / 2 rounds
    // down, so 5 bytes become 2 and 1 becomes 0.
    return target().write(h, buf, n / 2);
  }
  return target().write(h, buf, n);
}

long FaultHost::read_at(FileHandle h, uint32_t offset, void* buf, size_t n) {
  if (should_fail()) {
    if (fault_ == Fault::kError) return -1;
    if (fault_ == Fault::kNothing) return 0;
    return target().read_at(h, offset, buf, n / 2);
  }
  return target().read_at(h, offset, buf, n);
}

long FaultHost::write_at(FileHandle h, uint32_t offset, const void* buf, size_t n) {
  if (should_fail()) {
    if (fault_ == Fault::kError) return -1;
    if (fault_ == Fault::kNothing) return 0;
    return target().write_at(h, offset, buf, n / 2);
  }
  return target().write_at(h, offset, buf, n);
}

long long FaultHost::length(FileHandle h) {
  if (should_fail()) return -1;
  return target().length(h);
}

bool FaultHost::sync(FileHandle h) {
  if (should_fail()) return false;
  return target().sync(h);
}

bool FaultHost::sync_folder(const std::string& path) {
  if (should_fail()) return false;
  return target().sync_folder(path);
}

bool FaultHost::close(FileHandle h) {
  if (should_fail()) {
    target().close(h);  // the handle is gone either way, as on a real host
    return false;
  }
  return target().close(h);
}

bool FaultHost::rename(const std::string& from, const std::string& to) {
  if (should_fail()) return false;
  return target().rename(from, to);
}

bool FaultHost::remove(const std::string& path) {
  if (should_fail()) return false;
  return target().remove(path);
}

bool FaultHost::exists(const std::string& path) {
  if (should_fail()) return true;
  return target().exists(path);
}

FileKind FaultHost::file_kind(const std::string& path) {
  if (should_fail()) return FileKind::kOther;
  return target().file_kind(path);
}

bool FaultHost::may_write(const std::string& path) {
  if (should_fail()) return false;
  return target().may_write(path);
}

bool FaultHost::copy_permissions(const std::string& from, const std::string& to) {
  if (should_fail()) return false;
  return target().copy_permissions(from, to);
}

}  // namespace vfimg
