// vfimg: work with the N88-DiskBASIC floppy images of a DiskFile.
#include "frontend/entry.h"
#include "host/host.h"
#include "host/output.h"

int main(int argc, char** argv) {
  vfimg::open_standard_streams();
  std::unique_ptr<vfimg::Host> host = vfimg::make_system_host();
  vfimg::StdioOutput out;
  // A host that hands over one raw line gets it split by vfimg's own rules;
  // elsewhere the shell's words are used as they are.
  if (auto raw = host->raw_command_line()) return vfimg::run_vfimg_from_raw_line(*host, out, *raw);
  return vfimg::run_vfimg(*host, out, argc, argv);
}
