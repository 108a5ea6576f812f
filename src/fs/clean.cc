#include "fs/clean.h"

#include <cstring>

#include "diskfile/track_cache.h"
#include "fs/directory.h"
#include "fs/fat.h"
#include "fs/write_back.h"

namespace vfimg {
namespace {

// Writes the fill sector over every sector of one cluster starting at `first`.
CleanResult fill_cluster(MountState& m, SectorAddress first, Output& out) {
  const DiskGeometry& g = *m.geometry;
  SectorAddress address = first;
  for (unsigned s = 0; s < g.sectors_per_cluster; ++s) {
    // A cluster never leaves its track side, so this carry never runs off
    // the disk unless the cluster layout and the geometry disagree.
    if (!next_sector(g, address)) {
      out.out("Perhaps BUG\n");
      return CleanResult::kLayoutBug;
    }
    if (!write_sector(m, address, m.sector_buffer.data())) {
      out.out("Diskfile write error\n");
      return CleanResult::kWriteFailed;
    }
    ++address.record;
  }
  return CleanResult::kDone;
}

// Fills every free cluster, in ascending order, up to the last one on the disk.
CleanResult fill_free_clusters(MountState& m, Output& out) {
  const DiskGeometry& g = *m.geometry;
  for (unsigned c = 0; c < kFatLinkLimit; ++c) {
    if (m.fat_table[c] != kFatFree) continue;
    SectorAddress first;
    if (!cluster_to_sector(g, static_cast<uint8_t>(c), &first)) break;
    out.outf("Cleaning (H:%d,C:%2d,R:%2d,crustor:%3d, %3d sector)\n", first.head, first.cylinder,
             first.record, c, g.sectors_per_cluster);
    CleanResult r = fill_cluster(m, first, out);
    if (r != CleanResult::kDone) return r;
  }
  return CleanResult::kDone;
}

// Drops deleted entries, moving the later ones up, and turns every unused
// entry and the slots freed at the end into 0xFF throughout.
void compact_directory(MountState& m) {
  uint8_t* dir = m.directory_buffer.data();
  size_t left = m.directory_bytes / kDirEntrySize;
  size_t place = 0;
  while (left > 0) {
    uint8_t* entry = dir + place * kDirEntrySize;
    --left;
    if (entry[0] == kEntryDeleted) {
      std::memmove(entry, entry + kDirEntrySize, left * kDirEntrySize);
      continue;
    }
    if (entry[0] == kEntryNeverUsed) std::memset(entry, 0xFF, kDirEntrySize);
    ++place;
  }
  std::memset(dir + place * kDirEntrySize, 0xFF, m.directory_bytes - place * kDirEntrySize);
}

}  // namespace

CleanResult clean_image(MountState& m, uint8_t fill, Output& out) {
  // A file deleted earlier in the session is still named by the disk's
  // directory until the deletion is written back: its clusters are filled
  // under the journal of that write-back.
  if (frees_not_written(m)) hold_data_writes(m);
  m.sector_buffer.fill(fill);
  CleanResult r = fill_free_clusters(m, out);
  if (r != CleanResult::kDone) return r;
  compact_directory(m);
  m.fat_dir_modified = 1;
  return CleanResult::kDone;
}

}  // namespace vfimg
