// Wraps any host and records, in order, every write and sync made to the
// files it is told to watch (the DiskFile of a run, its journal), with the
// offset and bytes of each write, their creation and removal, and every sync
// of a folder, so that a test can rebuild every state an interruption could
// leave. Every call passes straight through to the wrapped host.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/host.h"

namespace vfimg {

// One recorded event: a write of `bytes` at `offset`, or a sync, of `path`;
// or its creation or removal; or a sync of the folder holding `path`.
struct RecordedWrite {
  enum class Kind { kWrite, kSync, kCreate, kRemove, kSyncFolder };
  bool sync = false;  // kind is kSync
  uint32_t offset = 0;
  std::vector<uint8_t> bytes;
  Kind kind = Kind::kWrite;
  std::string path;
};

class RecordingHost final : public Host {
 public:
  RecordingHost(Host& inner, std::string path) : inner_(inner), paths_{std::move(path)} {}
  // Records the events of `path` too.
  void watch(std::string path) { paths_.insert(std::move(path)); }

  // The writes and syncs made to the files, in the order they were made.
  const std::vector<RecordedWrite>& record() const { return record_; }

  FileHandle open(const std::string& path, OpenMode mode) override;
  bool seek(FileHandle h, uint32_t offset) override;
  long read(FileHandle h, void* buf, size_t n) override;
  long write(FileHandle h, const void* buf, size_t n) override;
  long read_at(FileHandle h, uint32_t offset, void* buf, size_t n) override {
    return inner_.read_at(h, offset, buf, n);
  }
  long write_at(FileHandle h, uint32_t offset, const void* buf, size_t n) override;
  long long length(FileHandle h) override { return inner_.length(h); }
  bool sync(FileHandle h) override;
  bool sync_folder(const std::string& path) override;
  bool close(FileHandle h) override;
  bool rename(const std::string& from, const std::string& to) override {
    return inner_.rename(from, to);
  }
  bool remove(const std::string& path) override;
  bool exists(const std::string& path) override { return inner_.exists(path); }
  FileKind file_kind(const std::string& path) override { return inner_.file_kind(path); }
  bool copy_permissions(const std::string& from, const std::string& to) override {
    return inner_.copy_permissions(from, to);
  }
  std::string last_error() override { return inner_.last_error(); }
  bool same_file(FileHandle h, const std::string& path) override {
    return inner_.same_file(h, path);
  }
  std::string file_id(FileHandle h) override { return inner_.file_id(h); }
  LockResult lock(FileHandle h, unsigned long wait_ms, LockMode mode) override {
    return inner_.lock(h, wait_ms, mode);
  }
  std::vector<std::string> find_files(const std::string& pattern) override {
    return inner_.find_files(pattern);
  }
  std::string name_from_image(const std::string& name) override {
    return inner_.name_from_image(name);
  }
  std::optional<std::string> posix_shell() override { return inner_.posix_shell(); }
  std::optional<std::vector<HostDirEntry>> list_directory(const std::string& dir) override {
    return inner_.list_directory(dir);
  }
  std::optional<std::string> raw_command_line() override { return inner_.raw_command_line(); }
  std::optional<std::string> get_env(const std::string& name) override {
    return inner_.get_env(name);
  }
  RunResult run_program(const std::string& path, const std::vector<std::string>& args) override {
    return inner_.run_program(path, args);
  }
  bool read_line(const std::string& prompt, std::string& line, size_t max_chars) override {
    return inner_.read_line(prompt, line, max_chars);
  }
  bool names_are_utf8() override { return inner_.names_are_utf8(); }
  bool output_is_terminal() override { return inner_.output_is_terminal(); }

 private:
  Host& inner_;
  std::set<std::string> paths_;
  struct Position {
    std::string path;
    uint32_t offset = 0;
  };
  std::map<FileHandle, Position> positions_;  // the watched files' open handles
  std::vector<RecordedWrite> record_;
};

}  // namespace vfimg
