// Sector access through the one-track cache. The DiskFile is read and written
// in whole tracks only: one seek and one read when another track is needed,
// one seek and one write when a changed track is written back.
// All four operations return true on success and false on failure; they print
// only the messages named below.
#pragma once

#include <cstdint>

#include "diskfile/mount_state.h"

namespace vfimg {

// Reads the track holding `address` into the cache. Does not look at `dirty`:
// callers flush first. A track whose table entry is 0, or that starts past the
// image's end, has no data: it is cached as an empty track without any read.
// A short read is read on; a track cut off by the DiskFile's end is cached
// as far as it goes. The FAT and directory track is read from the DiskFile
// once per mount and served from a kept copy after that. On a failed seek or
// read the cache is left empty.
bool load_track(MountState& m, SectorAddress address);

// Writes the cached track back if it is dirty. Prints "Write protected\n" and
// fails on a write-protected image (tested first, even for a clean cache).
// Never writes outside the track's own bytes in the image. The first write
// since the run last waited (see distrust_diskfile) first reads the FAT and
// directory track back: when it or the DiskFile's length is not what this
// mount read or wrote, another program changed the file, and the write fails
// after "Diskfile changed by another program: not written back"; the mount is
// given up (m.mounted false, m.changed_elsewhere set) and nothing more is
// written until the image is mounted again.
bool flush_track(MountState& m);

// Tells the cache that the run waited (for input, or for a program it
// started), so another program may have written the DiskFile meanwhile: the
// next write-back checks again.
void distrust_diskfile(MountState& m);

// Copies the 256 data bytes of the sector at `address` into `dest`. Fails
// silently for a missing track or record; prints "Illigal sector size ..." for
// a matching sector whose data size is not 256.
bool read_sector(MountState& m, SectorAddress address, uint8_t* dest);

// Copies 256 bytes from `source` over the sector's data in the cache and marks
// the track dirty when that changed its bytes. Prints "Write protected\n" and
// fails, touching nothing, on a write-protected image. A missing record fails
// and leaves the track as it was.
bool write_sector(MountState& m, SectorAddress address, const uint8_t* source);

}  // namespace vfimg
