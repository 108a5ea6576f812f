// The maintenance commands: CHKDSK checks and repairs the FAT and directory,
// READ and WRITE copy raw sectors between the image and a host file, CLEAN
// wipes free clusters and compacts the directory. All three follow the handler
// convention of commands/context.h and run with the image mounted.
#pragma once

#include <cstdint>

#include "commands/context.h"

namespace vfimg {

// CHKDSK [/V]. Ends chains at clusters that link to themselves (the end mark
// of a full cluster, 0xC0 plus the sectors per cluster), walks every
// file's chain with check_file_chain, then turns each chain no entry reaches
// into a file named _FILE_nnn (attribute 0x80) in the first never-used
// directory slot. Works on the in-memory FAT and directory only; every repair
// sets m.fat_dir_modified. With one argument (any text) the run is verbose and
// ctx.chkdsk_verbose stays on afterwards. Always ends with "Complete" and
// returns 1; with two or more arguments returns 0 and does nothing.
// m.sector_buffer holds the usage map afterwards.
int check_disk(Context& ctx, int argc, char** argv);

// Walks the chain of the directory entry at `entry` (byte 0 neither 0x00 nor
// 0xFF) against the usage map in m.sector_buffer: reports the first fault on a
// "File \"NAME\" ..." line, cuts a loop by giving the cluster whose link leads
// back into the chain the end mark of a full cluster (setting
// m.fat_dir_modified), and claims every cluster it
// reached (0xFF in the usage map). Prints the chain when ctx.chkdsk_verbose is
// on. The usage map must have been started from the FAT.
void check_file_chain(Context& ctx, const uint8_t* entry);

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
