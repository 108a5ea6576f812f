// The program's entry sequence.
#pragma once

#include <string_view>

#include "host/host.h"
#include "host/output.h"

namespace vfimg {

// Runs vfimg with the words of the command line (argv[0] the program name),
// already split by the host shell; everything it prints goes to `out`. Prints the banner, opens and
// locks the DiskFile (waiting while another run holds it: diskfile_lock.h), mounts the chosen
// image, dispatches the command, unmounts and closes. Returns the exit status: 0, 254 (the command
// failed, or what it changed could not be written back) or 255 (usage error, such as an unknown
// command word or an image number outside 0 to 255, or open, lock or mount failure).
// "--help" as the only word prints the banner and the usage text with status
// 0, and "--version" as the only word prints just the version; with any
// other word beside them they are an ordinary DiskFile path.
int run_vfimg(Host& host, Output& out, int argc, char** argv);

// Runs vfimg with a raw command line (program name included), split into words
// with host wildcard expansion through host.list_directory. When the line
// cannot be split, writes the reason to the reason stream without a line end and
// returns 1, before anything else is printed; otherwise returns run_vfimg's
// status.
int run_vfimg_from_raw_line(Host& host, Output& out, std::string_view raw);

}  // namespace vfimg
