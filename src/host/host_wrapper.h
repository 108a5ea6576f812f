// A Host that hands every call to another Host. A host that changes only a
// few calls (one that injects faults, one that records writes) derives from
// it and overrides just those; every other call reaches the wrapped host
// unchanged.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/host.h"

namespace vfimg {

// Keeps no state of its own beyond a reference to the wrapped host, so open handles, locks and the
// last error text all live in that host. Calls go one way: when the wrapped host uses one of its
// own methods inside another, that inner call does not come back through an override here.
class HostWrapper : public Host {
 public:
  // The target is borrowed, not owned, and must outlive this wrapper.
  explicit HostWrapper(Host& target) : target_(target) {}

  // The host every call is handed to.
  Host& target() const { return target_; }

  // The handle comes back unchanged, so it is also valid in direct calls on target().
  FileHandle open(const std::string& path, OpenMode mode) override {
    return target_.open(path, mode);
  }
  bool seek(FileHandle h, uint32_t offset) override { return target_.seek(h, offset); }
  // A short count or -1 passes through as it is; nothing is retried here.
  long read(FileHandle h, void* buf, size_t n) override { return target_.read(h, buf, n); }
  long write(FileHandle h, const void* buf, size_t n) override { return target_.write(h, buf, n); }
  // Goes straight to the target's read_at, not through read, so a subclass that must see every
  // read overrides both.
  long read_at(FileHandle h, uint32_t offset, void* buf, size_t n) override {
    return target_.read_at(h, offset, buf, n);
  }
  // Likewise apart from write: overriding write alone misses positioned writes.
  long write_at(FileHandle h, uint32_t offset, const void* buf, size_t n) override {
    return target_.write_at(h, offset, buf, n);
  }
  long long length(FileHandle h) override { return target_.length(h); }
  bool sync(FileHandle h) override { return target_.sync(h); }
  bool sync_folder(const std::string& path) override { return target_.sync_folder(path); }
  bool close(FileHandle h) override { return target_.close(h); }
  bool rename(const std::string& from, const std::string& to) override {
    return target_.rename(from, to);
  }
  bool remove(const std::string& path) override { return target_.remove(path); }
  bool exists(const std::string& path) override { return target_.exists(path); }
  std::string file_id(FileHandle h) override { return target_.file_id(h); }
  bool same_file(FileHandle h, const std::string& path) override {
    return target_.same_file(h, path);
  }
  // Any wait up to wait_ms happens inside the target.
  LockResult lock(FileHandle h, unsigned long wait_ms, LockMode mode) override {
    return target_.lock(h, wait_ms, mode);
  }
  FileKind file_kind(const std::string& path) override { return target_.file_kind(path); }
  bool may_write(const std::string& path) override { return target_.may_write(path); }
  bool copy_permissions(const std::string& from, const std::string& to) override {
    return target_.copy_permissions(from, to);
  }
  // A subclass that fails a call without reaching the target must override this too, or callers
  // get the text left by the target's earlier calls.
  std::string last_error() override { return target_.last_error(); }
  std::vector<std::string> find_files(const std::string& pattern) override {
    return target_.find_files(pattern);
  }
  std::string name_from_image(const std::string& name) override {
    return target_.name_from_image(name);
  }
  std::optional<std::string> posix_shell() override { return target_.posix_shell(); }
  // Overriding this does not change find_files, which is handed on separately.
  std::optional<std::vector<HostDirEntry>> list_directory(const std::string& dir) override {
    return target_.list_directory(dir);
  }
  std::optional<std::string> raw_command_line() override { return target_.raw_command_line(); }
  std::optional<std::string> get_env(const std::string& name) override {
    return target_.get_env(name);
  }
  RunResult run_program(const std::string& path, const std::vector<std::string>& args) override {
    return target_.run_program(path, args);
  }
  bool read_line(const std::string& prompt, std::string& line, size_t max_chars) override {
    return target_.read_line(prompt, line, max_chars);
  }
  bool names_are_utf8() override { return target_.names_are_utf8(); }
  bool output_is_terminal() override { return target_.output_is_terminal(); }
  void set_binary_output() override { target_.set_binary_output(); }

 private:
  // A reference cannot be reseated, so one wrapper serves the same host for its whole life.
  Host& target_;
};

}  // namespace vfimg
