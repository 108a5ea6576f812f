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

#include "host/host_wrapper.h"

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

class RecordingHost final : public HostWrapper {
 public:
  RecordingHost(Host& inner, std::string path) : HostWrapper(inner), paths_{std::move(path)} {}
  // Records the events of `path` too.
  void watch(std::string path) { paths_.insert(std::move(path)); }

  // The writes and syncs made to the files, in the order they were made.
  const std::vector<RecordedWrite>& record() const { return record_; }

  FileHandle open(const std::string& path, OpenMode mode) override;
  bool seek(FileHandle h, uint32_t offset) override;
  long read(FileHandle h, void* buf, size_t n) override;
  long write(FileHandle h, const void* buf, size_t n) override;
  long write_at(FileHandle h, uint32_t offset, const void* buf, size_t n) override;
  bool sync(FileHandle h) override;
  bool sync_folder(const std::string& path) override;
  bool remove(const std::string& path) override;
  bool close(FileHandle h) override;

 private:
  std::set<std::string> paths_;
  struct Position {
    std::string path;
    uint32_t offset = 0;
  };
  std::map<FileHandle, Position> positions_;  // the watched files' open handles
  std::vector<RecordedWrite> record_;
};

}  // namespace vfimg
