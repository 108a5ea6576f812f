// Wraps any host and records, in order, every write and sync made to one
// file (the DiskFile of a run), with the offset and bytes of each write, so
// that a test can rebuild every state an interruption could leave. Every
// call passes straight through to the wrapped host.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "host/host_wrapper.h"

namespace vfimg {

// One recorded event: a write of `bytes` at `offset`, or a sync.
struct RecordedWrite {
  bool sync = false;
  uint32_t offset = 0;
  std::vector<uint8_t> bytes;
};

class RecordingHost final : public HostWrapper {
 public:
  RecordingHost(Host& inner, std::string path) : HostWrapper(inner), path_(std::move(path)) {}

  // The writes and syncs made to the file, in the order they were made.
  const std::vector<RecordedWrite>& record() const { return record_; }

  FileHandle open(const std::string& path, OpenMode mode) override;
  bool seek(FileHandle h, uint32_t offset) override;
  long read(FileHandle h, void* buf, size_t n) override;
  long write(FileHandle h, const void* buf, size_t n) override;
  long write_at(FileHandle h, uint32_t offset, const void* buf, size_t n) override;
  bool sync(FileHandle h) override;
  bool close(FileHandle h) override;

 private:
  std::string path_;
  std::map<FileHandle, uint32_t> positions_;  // the recorded file's open handles
  std::vector<RecordedWrite> record_;
};

}  // namespace vfimg
