// Writes the bundled sample DiskFile to the path given, by the host's replace
// recipe.
#include "host/host.h"
#include "host/host_output.h"
#include "host/output.h"
#include "tools/sample_image.h"

// Returns 2 for a wrong argument count, 1 when the output can't be written and 0 on success.
int main(int argc, char** argv) {
  vfimg::open_standard_streams();
  vfimg::StdioOutput stdio;
  if (argc != 2) {
    stdio.err("usage: make-sample OUTPUT\n");
    return 2;
  }
  std::vector<uint8_t> bytes = vfimg::build_sample_image();
  std::unique_ptr<vfimg::Host> host = vfimg::make_system_host();
  vfimg::HostOutput out(*host, vfimg::null_output(), argv[1]);
  bool ok = out.open(vfimg::HostOutput::Other::kRefuse) == vfimg::HostOutput::Opened::kOk &&
            vfimg::write_fully_at(*host, out.handle(), 0, bytes.data(), bytes.size());
  // When out gives no reason for the failure, the host's last error is used.
  std::string reason = ok ? "" : out.reason().empty() ? host->last_error() : out.reason();
  if (ok && !out.commit()) reason = out.reason();
  // The reason can be empty even after a failure, if the host has no error text, so ok is tested
  // too.
  if (!reason.empty() || !ok) {
    stdio.errf("make-sample: cannot write %s: %s\n", argv[1], reason.c_str());
    return 1;
  }
  return 0;
}
