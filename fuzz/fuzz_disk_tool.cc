// Fuzz target: vfimg-disk's structure check, listing and export on arbitrary
// DiskFile bytes. All read images from anywhere, so none may crash, hang or
// read outside the file; none may change the file, and export writes a whole
// sector dump or nothing.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "host/memory_host.h"
#include "tools/disk_check.h"
#include "tools/disk_tool.h"
#include "tools/raw_dump.h"

namespace {

// The commands' messages, shown only when asked for.
vfimg::Output& messages() {
  static vfimg::StdioOutput stdio;
  if (std::getenv("VFIMG_FUZZ_VERBOSE") != nullptr) return stdio;
  return vfimg::null_output();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> file(data, data + size);
  for (const vfimg::DiskProblem& p : vfimg::check_disk_file(file)) {
    (void)vfimg::format_problem(p);
  }
  vfimg::MemoryHost host;
  host.files["disk"] = file;
  vfimg::Output& out = messages();
  vfimg::disk_list(host, out, "disk");
  vfimg::disk_check(host, out, "disk");
  int status = vfimg::disk_export(host, out, "disk", "1", "dump", vfimg::kDefaultFill, false);
  auto dump = host.files.find("dump");
  bool whole_dump = dump != host.files.end() && vfimg::media_of_dump_size(dump->second.size());
  if (status == vfimg::kDiskToolFailed ? dump != host.files.end() : !whole_dump) std::abort();
  if (host.files["disk"] != file || host.open_handles() != 0) std::abort();
  return 0;
}
