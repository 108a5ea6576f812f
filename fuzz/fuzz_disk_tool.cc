// Fuzz target: vfimg-disk's structure check and listing on arbitrary DiskFile
// bytes. Both read images from anywhere, so neither may crash, hang or read
// outside the file, and listing must leave the file untouched.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "host/memory_host.h"
#include "tools/disk_check.h"
#include "tools/disk_tool.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (std::getenv("VFIMG_FUZZ_VERBOSE") == nullptr) std::freopen("/dev/null", "w", stdout);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> file(data, data + size);
  for (const vfimg::DiskProblem& p : vfimg::check_disk_file(file)) {
    (void)vfimg::format_problem(p);
  }
  vfimg::MemoryHost host;
  host.files["disk"] = file;
  vfimg::disk_list(host, "disk");
  vfimg::disk_check(host, "disk");
  if (host.files["disk"] != file || host.open_handles() != 0) std::abort();
  return 0;
}
