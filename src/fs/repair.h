// CHKDSK's repair of the mounted image's FAT and directory: self links cut,
// every live entry's chain walked (faults reported, loops cut), and every
// chain no entry reaches turned into a file named _FILE_nnn (attribute 0x80)
// in the first never-used slot. Works on the in-memory FAT and directory
// only; every repair sets fat_dir_modified. m.sector_buffer holds the usage
// map afterwards.
#pragma once

#include "diskfile/mount_state.h"
#include "fs/name_text.h"
#include "host/output.h"

namespace vfimg {

// Runs the repair and writes its report to `out` exactly as CHKDSK prints it,
// names in `form`, ending with "Complete". `verbose` adds each file's chain.
void repair_chains(MountState& m, bool verbose, NameText form, Output& out);

}  // namespace vfimg
