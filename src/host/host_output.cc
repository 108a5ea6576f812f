#include "host/host_output.h"

namespace vfimg {
namespace {

// Tries this many temporary names before giving up on a folder full of them.
constexpr int kTemporaryNames = 10;

// ".vfimg-NAME.tmp" (or ".vfimg-NAME.N.tmp") beside `path`.
std::string temporary_name(const std::string& path, int attempt) {
  // The folder part ends at the last separator of either host.
  size_t slash = path.find_last_of("/\\:");
  size_t base = slash == std::string::npos ? 0 : slash + 1;
  std::string name = path.substr(0, base) + ".vfimg-" + path.substr(base);
  if (attempt > 0) name += "." + std::to_string(attempt);
  return name + ".tmp";
}

}  // namespace

HostOutput::~HostOutput() { abandon(); }

HostOutput::Opened HostOutput::open(Other other) {
  FileKind kind = host_.file_kind(path_);
  if (kind == FileKind::kOther) {
    if (other == Other::kRefuse) {
      report_failure_reason(out_, path_, "not an ordinary file of one name");
      return Opened::kRefused;
    }
    handle_ = host_.open(path_, OpenMode::kCreateWrite);
    if (handle_ == kNoFile) {
      report_host_failure(out_, host_, path_);
      return Opened::kFailed;
    }
    return Opened::kOk;
  }
  replaces_ = kind == FileKind::kOrdinary;
  for (int attempt = 0; attempt < kTemporaryNames; ++attempt) {
    std::string temp = temporary_name(path_, attempt);
    handle_ = host_.open(temp, OpenMode::kCreateNew);
    if (handle_ != kNoFile) {
      temp_ = temp;
      return Opened::kOk;
    }
    std::string reason = host_.last_error();
    // Another name is tried only when this one is taken.
    if (host_.file_kind(temp) == FileKind::kNone) {
      report_failure_reason(out_, path_, reason);
      return Opened::kFailed;
    }
  }
  report_failure_reason(out_, path_, "no free temporary name beside it");
  return Opened::kFailed;
}

bool HostOutput::commit() {
  if (handle_ == kNoFile) return false;
  FileHandle h = handle_;
  handle_ = kNoFile;
  bool ok = host_.close(h);
  if (temp_.empty()) {
    if (!ok) report_host_failure(out_, host_, path_);
    return ok;
  }
  ok = ok && (!replaces_ || host_.copy_permissions(path_, temp_)) && host_.rename(temp_, path_);
  if (!ok) {
    report_host_failure(out_, host_, path_);
    host_.remove(temp_);
  }
  temp_.clear();
  return ok;
}

void HostOutput::abandon() {
  if (handle_ != kNoFile) {
    host_.close(handle_);
    handle_ = kNoFile;
  }
  if (!temp_.empty()) {
    host_.remove(temp_);
    temp_.clear();
  }
}

}  // namespace vfimg
