// Wraps any host and makes one chosen file call fail, for fault-injection tests.
// File calls (open, seek, read, write, read_at, write_at, length, sync,
// sync_folder, close, rename, remove, exists, file_kind, may_write,
// copy_permissions) are numbered from 1 in the order they are made; the other
// services (lock too: MemoryHost fakes a busy or failing lock) pass straight
// through. A failed call's reason is the one set with set_reason
// ("Input/output error" unless set).
#pragma once

#include "host/host_wrapper.h"

namespace vfimg {

enum class Fault {
  kError,    // the call reports an error (open: no handle; read/write: -1)
  kShort,    // read or write moves only half the bytes (at least 0)
  kNothing,  // read or write moves no byte
};

class FaultHost final : public HostWrapper {
 public:
  explicit FaultHost(Host& inner) : HostWrapper(inner) {}

  // Fails call number `n` (1-based) with `fault`; with `persistent` every call
  // from n on fails. n = 0 disables injection.
  void fail_at(long n, Fault fault, bool persistent = false) {
    fail_at_ = n;
    fault_ = fault;
    persistent_ = persistent;
  }
  void set_reason(std::string reason) { reason_ = std::move(reason); }
  long calls() const { return calls_; }
  bool fired() const { return fired_; }

  FileHandle open(const std::string& path, OpenMode mode) override;
  bool seek(FileHandle h, uint32_t offset) override;
  long read(FileHandle h, void* buf, size_t n) override;
  long write(FileHandle h, const void* buf, size_t n) override;
  long read_at(FileHandle h, uint32_t offset, void* buf, size_t n) override;
  long write_at(FileHandle h, uint32_t offset, const void* buf, size_t n) override;
  long long length(FileHandle h) override;
  bool sync(FileHandle h) override;
  bool sync_folder(const std::string& path) override;
  bool close(FileHandle h) override;
  bool rename(const std::string& from, const std::string& to) override;  // fails changing nothing
  bool remove(const std::string& path) override;                         // fails changing nothing
  bool exists(const std::string& path) override;         // fails as "cannot tell": true
  FileKind file_kind(const std::string& path) override;  // fails as "cannot tell": kOther
  bool may_write(const std::string& path) override;
  bool copy_permissions(const std::string& from, const std::string& to) override;
  std::string last_error() override { return injected_last_ ? reason_ : HostWrapper::last_error(); }

 private:
  bool should_fail();
  long calls_ = 0;
  long fail_at_ = 0;
  Fault fault_ = Fault::kError;
  bool persistent_ = false;
  bool fired_ = false;
  bool injected_last_ = false;  // the latest file call was made to fail
  std::string reason_ = "Input/output error";
};

}  // namespace vfimg
