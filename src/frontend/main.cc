// vfimg: work with the N88-DiskBASIC floppy images of a DiskFile.
#include "frontend/entry.h"
#include "host/host.h"

int main(int argc, char** argv) {
  vfimg::open_standard_streams();
  std::unique_ptr<vfimg::Host> host = vfimg::make_system_host();
  return vfimg::run_vfimg(*host, argc, argv);
}
