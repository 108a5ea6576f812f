#include "fs/release.h"

#include "fs/directory.h"

namespace vfimg {

void free_chain(FatTable& fat, const DiskGeometry& g, uint8_t start) {
  uint8_t last = last_cluster(g);
  // Each pass turns one cluster of the disk into 0xFF or ends, so the walk
  // takes at most as many passes as the disk has clusters.
  for (uint8_t c = start; c < kFatLinkLimit && c <= last && fat[c] != kFatReserved;) {
    uint8_t next = fat[c];
    fat[c] = kFatFree;
    c = next;
  }
}

Release release_chain(MountState& m, size_t entry_offset) {
  uint8_t* entry = &m.directory_buffer[entry_offset];
  if (entry[kEntryAttributeOffset] & kAttrWriteProtect) return Release::kWriteProtected;
  entry[0] = kEntryDeleted;
  free_chain(m.fat_table, *m.geometry, entry[kEntryStartClusterOffset]);
  m.fat_dir_modified = 1;
  return Release::kReleased;
}

}  // namespace vfimg
