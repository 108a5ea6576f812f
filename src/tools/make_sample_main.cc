// Writes the bundled sample DiskFile to the path given.
#include "host/host.h"
#include "host/output.h"
#include "tools/sample_image.h"

int main(int argc, char** argv) {
  vfimg::open_standard_streams();
  vfimg::StdioOutput stdio;
  if (argc != 2) {
    stdio.err("usage: make-sample OUTPUT\n");
    return 2;
  }
  std::vector<uint8_t> bytes = vfimg::build_sample_image();
  std::unique_ptr<vfimg::Host> host = vfimg::make_system_host();
  vfimg::FileHandle out = host->open(argv[1], vfimg::OpenMode::kCreateWrite);
  bool ok = out != vfimg::kNoFile &&
            host->write(out, bytes.data(), bytes.size()) == static_cast<long>(bytes.size());
  if (out != vfimg::kNoFile) ok = host->close(out) && ok;
  if (!ok) {
    stdio.errf("make-sample: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
