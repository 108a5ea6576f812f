// The maintenance commands: CHKDSK checks and repairs the FAT and directory,
// READ and WRITE copy raw sectors between the image and a host file, CLEAN
// wipes free clusters and compacts the directory. All three follow the handler
// convention of commands/context.h and run with the image mounted.
#pragma once

#include <cstdint>

#include "commands/context.h"

namespace vfimg {

// CHKDSK [/V]: repair_chains (fs/repair.h) with its report on the mount's
// Output. With one argument (any text) the run is verbose and
// ctx.chkdsk_verbose stays on afterwards. Returns 1; with two or more
// arguments returns 0 and does nothing.
int check_disk(Context& ctx, int argc, char** argv);

// READ <pos> <file> and WRITE <pos> <file> (WRITE when argv[0] begins with
// 'W'). pos is an area keyword (IPL, SYS, DC, DIR, ID, FAT, any letter case),
// a cluster number, "H,C" (one track) or "H,C,R" (one sector); it is
// upper-cased and split at its commas in place. The host file is opened (READ:
// created or truncated; WRITE: read only) before pos is examined and closed on
// every path. A pos, or a part of H,C,R, that does not begin with a decimal
// number is refused with "Unknown position". WRITE pads a short last piece of
// the host file with zeros. Returns 1 when every sector of the run moved.
// Never touches the FAT table, the directory buffer or the modified flag.
int direct_access(Context& ctx, int argc, char** argv);

// CLEAN [data]. Fills every sector of every free cluster with the fill byte
// (parse_hex2 of data, 0xFF without it) through write_sector, then removes
// deleted entries from the directory buffer, moving later entries up, and sets
// every unused entry to 0xFF; sets m.fat_dir_modified. Returns 0 (directory
// untouched) when a sector write fails, and 0 at once with two or more
// arguments.
int clean_disk(Context& ctx, int argc, char** argv);

}  // namespace vfimg
