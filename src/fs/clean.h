// CLEAN's wipe of the mounted image: every sector of every free cluster
// filled with one byte, deleted entries removed from the directory (the later
// ones move up) and every unused entry set to 0xFF throughout.
#pragma once

#include <cstdint>

#include "diskfile/mount_state.h"
#include "host/output.h"

namespace vfimg {

enum class CleanResult {
  kDone,
  kWriteFailed,  // a write-back or a sector write failed: "Diskfile write error"
  kLayoutBug,    // a cluster ran off the disk: "Perhaps BUG"
};

// When a cluster free in memory is still allocated on the disk, holds the data
// tracks for the journaled write-back (hold_data_writes), since the disk's
// directory still names them until the deletion is durable. Then fills the free
// clusters in ascending order through write_sector, one "Cleaning (...)" line
// each on `out`, and compacts the directory, setting fat_dir_modified. A
// failure leaves the directory untouched; clusters filled before stay filled.
// The scratch sector holds the fill sector afterwards.
CleanResult clean_image(MountState& m, uint8_t fill, Output& out);

}  // namespace vfimg
