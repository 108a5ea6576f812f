// Mounting and unmounting one image of the open DiskFile.
#pragma once

#include <cstdint>

#include "diskfile/mount_state.h"

namespace vfimg {

// Mounts image n (1 is the first; the count is 8 bits, so 0 selects the 256th)
// of the DiskFile open in m.disk_handle. Notes the DiskFile's length, which
// the write-back checks (flush_track). Reads the ImageHeader (reading on
// after a short read; bytes past the DiskFile's end are zero), chooses the
// geometry, loads FAT copy 1 into fat_table, reports each other copy that
// differs with "Error: No.%d FAT is different\n" and loads the directory.
// Returns false when the image is absent, has an unknown media type ("Unknown
// Disktype : %02X\n") or its length, FAT or directory cannot be read; m.mounted stays
// false then.
bool mount_image(MountState& m, uint8_t n);

// As mount_image for the image whose header a walk of the images
// (image_walk.h) found at `base`: reads that header only, not the ones
// before it.
bool mount_image_at(MountState& m, uint32_t base);

// Writes the changes back (write_back.h: the FatTable to every FAT copy and
// the directory when fat_dir_modified is set, in ordered and synced steps,
// and the dirty track) and releases the mount; a mount that wrote nothing
// syncs nothing. Returns false, leaving everything in place, when a write
// fails (the failing step prints its own message, such as "Write
// protected\n"). When another program changed the DiskFile under the mount,
// nothing is written: it fails, and the mount is given up (track_cache.h).
// Unmounting when nothing is mounted succeeds and does nothing.
bool unmount_image(MountState& m);

}  // namespace vfimg
