// The program's entry sequence.
#pragma once

#include "host/host.h"

namespace vfimg {

// Runs vfimg with the words of the command line (argv[0] the program name),
// already split by the host shell. Prints the banner, opens and locks the
// DiskFile (waiting while another run holds it: diskfile_lock.h), mounts the
// chosen image, dispatches the command, unmounts and closes.
// Returns the exit status: 0, 254 (the command failed, or what it changed
// could not be written back) or 255 (usage, open, lock or mount failure).
int run_vfimg(Host& host, int argc, char** argv);

}  // namespace vfimg
