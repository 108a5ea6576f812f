// vfimg-disk: create, list, check and edit the images of a DiskFile, and move
// them in from and out to raw sector dumps.
#include <string>
#include <vector>

#include "host/host.h"
#include "host/output.h"
#include "tools/disk_tool.h"

int main(int argc, char** argv) {
  vfimg::open_standard_streams();
  std::unique_ptr<vfimg::Host> host = vfimg::make_system_host();
  vfimg::StdioOutput out;
  std::vector<std::string> args(argv + 1, argv + argc);
  return vfimg::run_disk_tool(*host, out, args);
}
