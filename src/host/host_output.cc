#include "host/host_output.h"

#include <cinttypes>
#include <cstdio>
#include <random>

namespace vfimg {
namespace {

constexpr const char* kNotOrdinary = "not an ordinary file of one name";

// ".vfimg-NAME.RANDOM.tmp" beside `path`, RANDOM a fresh 64-bit number.
std::string temporary_name(const std::string& path) {
  // The folder part ends at the last separator of either host.
  size_t slash = path.find_last_of("/\\:");
  size_t base = slash == std::string::npos ? 0 : slash + 1;
  std::random_device source;
  uint64_t number = (static_cast<uint64_t>(source()) << 32) ^ source();
  char random[17];
  std::snprintf(random, sizeof random, "%016" PRIx64, number);
  return path.substr(0, base) + ".vfimg-" + path.substr(base) + "." + random + ".tmp";
}

}  // namespace

HostOutput::~HostOutput() { abandon(); }

bool HostOutput::failed(std::string reason) {
  reason_ = reason.empty() ? "the host moved no byte" : std::move(reason);
  report_failure_reason(out_, path_, reason_);
  return false;
}

HostOutput::Opened HostOutput::open(Other other) {
  reason_.clear();
  FileKind kind = host_.file_kind(path_);
  if (kind == FileKind::kOther) {
    if (other == Other::kRefuse) {
      failed(kNotOrdinary);
      return Opened::kRefused;
    }
    handle_ = host_.open(path_, OpenMode::kCreateWrite);
    if (handle_ == kNoFile) {
      failed(host_.last_error());
      return Opened::kFailed;
    }
    return Opened::kOk;
  }
  replaces_ = kind == FileKind::kOrdinary;
  if (replaces_ && !host_.may_write(path_)) {
    failed(host_.last_error());
    return Opened::kFailed;
  }
  return create_temporary() ? Opened::kOk : Opened::kFailed;
}

// Another name is tried only when this one is taken by a file; a link or
// anything else under a name nobody could foresee, or a host that cannot
// tell, ends the tries.
bool HostOutput::create_temporary() {
  for (;;) {
    std::string temp = temporary_name(path_);
    handle_ = host_.open(temp, OpenMode::kCreateNew);
    if (handle_ != kNoFile) {
      temp_ = temp;
      return true;
    }
    std::string reason = host_.last_error();
    if (host_.file_kind(temp) != FileKind::kOrdinary) return failed(reason);
  }
}

bool HostOutput::commit(const std::function<bool()>& before_retry) {
  if (handle_ == kNoFile) return false;
  reason_.clear();
  warning_.clear();
  FileHandle h = handle_;
  handle_ = kNoFile;
  if (temp_.empty()) return host_.close(h) || failed(host_.last_error());
  bool ok = host_.sync(h);
  std::string reason = ok ? "" : host_.last_error();
  bool closed = host_.close(h);
  if (ok && !closed) reason = host_.last_error();
  bool renamed = false;
  ok = ok && closed && put_in_place(before_retry, renamed);
  if (!ok && reason.empty()) reason = host_.last_error();
  if (!renamed) host_.remove(temp_);
  temp_.clear();
  return ok || failed(reason);
}

// The rename cannot be taken back, so a folder that fails to sync after it
// leaves the file in place, with a warning.
bool HostOutput::put_in_place(const std::function<bool()>& before_retry, bool& renamed) {
  if (replaces_ && !host_.copy_permissions(path_, temp_)) return false;
  renamed = host_.rename(temp_, path_);
  if (!renamed && before_retry && before_retry()) renamed = host_.rename(temp_, path_);
  if (!renamed) return false;
  if (!host_.sync_folder(path_)) {
    std::string reason = host_.last_error();
    warning_ = "written, but its folder could not be synced: " +
               (reason.empty() ? std::string("the host gave no reason") : reason);
    report_failure_reason(out_, path_, warning_);
  }
  return true;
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
