#include "diskfile/diskfile_lock.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "diskfile/journal.h"

namespace vfimg {
namespace {

// A file replaced by rename under a waiting run is opened again; more
// replacements than this in a row are not another run taking its turn.
constexpr int kMaxReopens = 10;
// About 24 days: the longest wait a 32-bit millisecond count holds.
constexpr double kMaxWaitMs = 2147483647.0;

// Digits with at most one decimal point, and at least one digit.
bool is_decimal(const std::string& text) {
  bool digit = false;
  bool point = false;
  for (char ch : text) {
    if (ch >= '0' && ch <= '9') {
      digit = true;
    } else if (ch == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  return digit;
}

std::string seconds_text(unsigned long ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%g second%s", ms / 1000.0, ms == 1000 ? "" : "s");
  return text;
}

// Waits for the lock of the open file `h`; prints the wait notice the first
// time it has to wait (`told` remembers that) and, when it gives up, why.
bool wait_for_lock(Host& host, Output& out, FileHandle h, const std::string& path, LockMode mode,
                   const char* program, unsigned long wait_ms, bool& told) {
  LockResult result = host.lock(h, 0, mode);
  if (result == LockResult::kBusy && wait_ms == 0) {
    out.errf("%s: %s is in use by another run\n", program, path.c_str());
    return false;
  }
  if (result == LockResult::kBusy) {
    if (!told) {
      out.errf("%s: %s is in use by another run; waiting up to %s\n", program, path.c_str(),
               seconds_text(wait_ms).c_str());
      out.flush();
      told = true;
    }
    result = host.lock(h, wait_ms, mode);
    if (result == LockResult::kBusy) {
      out.errf("%s: %s is still in use after %s; giving up\n", program, path.c_str(),
               seconds_text(wait_ms).c_str());
      return false;
    }
  }
  if (result == LockResult::kError) {
    out.errf("%s: cannot lock %s\n", program, path.c_str());
    return false;
  }
  return true;
}

}  // namespace

std::optional<unsigned long> lock_wait_from_env(Host& host) {
  std::optional<std::string> value = host.get_env(kLockTimeoutVariable);
  if (!value) return kDefaultLockWaitMs;
  if (!is_decimal(*value)) return std::nullopt;
  double ms = std::strtod(value->c_str(), nullptr) * 1000.0;
  return static_cast<unsigned long>(ms < kMaxWaitMs ? ms + 0.5 : kMaxWaitMs);
}

LockedFile open_locked(Host& host, Output& out, const std::string& path, OpenMode mode,
                       LockMode lock_mode, const char* program) {
  std::optional<unsigned long> wait_ms = lock_wait_from_env(host);
  if (!wait_ms) {
    out.errf("%s: %s must be a number of seconds, not '%s'\n", program, kLockTimeoutVariable,
             host.get_env(kLockTimeoutVariable)->c_str());
    return {};
  }
  bool told = false;
  for (int attempt = 0; attempt <= kMaxReopens; ++attempt) {
    FileHandle h = host.open(path, mode);
    if (h == kNoFile) return {kNoFile, true};
    if (!wait_for_lock(host, out, h, path, lock_mode, program, *wait_ms, told)) {
      host.close(h);
      return {};
    }
    // The holder may have put a new file in place of the one opened here; its
    // changes live in the new one.
    if (host.same_file(h, path)) return {h, false};
    host.close(h);
  }
  out.errf("%s: %s kept being replaced while waiting for it; giving up\n", program, path.c_str());
  return {};
}

LockedFile open_diskfile(Host& host, Output& out, const std::string& path, OpenMode mode,
                         LockMode lock_mode, const char* program) {
  LockedFile file = open_locked(host, out, path, mode, lock_mode, program);
  if (file.handle == kNoFile) return file;
  // Readers share the lock, so only one run at a time may roll back.
  if (lock_mode == LockMode::kShared && host.file_kind(journal_path(path)) != FileKind::kNone) {
    host.close(file.handle);
    file = open_locked(host, out, path, mode, LockMode::kExclusive, program);
    if (file.handle == kNoFile) return file;
  }
  bool writable = mode == OpenMode::kReadWrite;
  if (recover_journal(host, path, file.handle, writable, out, program) ==
      JournalRecovery::kFailed) {
    host.close(file.handle);
    return {kNoFile, false, true};
  }
  return file;
}

}  // namespace vfimg
