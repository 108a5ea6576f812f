/*
 * Converts between cluster numbers and sector addresses and counts clusters in the FAT. The
 * conversions rest on the two helpers, which derive clusters per side and per cylinder from the
 * geometry, so they agree on one numbering: along a side, then the next head, then the next
 * cylinder.
 */
#include "fs/fat.h"

namespace vfimg {
namespace {

unsigned clusters_per_track_side(const DiskGeometry& g) {
  return g.sectors_per_track / g.sectors_per_cluster;
}

unsigned clusters_per_cylinder(const DiskGeometry& g) {
  // max_head is the highest head number, hence the + 1: a 2D disk has 2 clusters per side and 4
  // per cylinder.
  return clusters_per_track_side(g) * (g.max_head + 1u);
}

}  // namespace

bool cluster_to_sector(const DiskGeometry& g, uint8_t cluster, SectorAddress* out) {
  unsigned per_side = clusters_per_track_side(g);
  // On 2D, cluster 7 is cylinder 1 with rest 3, which gives head 1 and record 9.
  unsigned rest = cluster % clusters_per_cylinder(g);
  SectorAddress a;
  a.cylinder = static_cast<uint8_t>(cluster / clusters_per_cylinder(g));
  a.head = static_cast<uint8_t>(rest / per_side);
  a.record = static_cast<uint8_t>(1 + (rest % per_side) * g.sectors_per_cluster);
  if (out != nullptr) *out = a;
  return a.head <= g.max_head && a.cylinder <= g.max_cylinder && a.record <= g.sectors_per_track;
}

uint8_t sector_to_cluster(const DiskGeometry& g, SectorAddress a) {
  if (a.head > g.max_head || a.cylinder > g.max_cylinder || a.record > g.sectors_per_track) {
    return 0xFF;
  }
  // Record 0 is not refused; it counts with the first cluster of its side.
  unsigned within_side = a.record == 0 ? 0 : (a.record - 1u) / g.sectors_per_cluster;
  return static_cast<uint8_t>(a.cylinder * clusters_per_cylinder(g) +
                              a.head * clusters_per_track_side(g) + within_side);
}

bool next_sector(const DiskGeometry& g, SectorAddress& a) {
  // Counted wider than a byte, so that a carry out of head or cylinder 255
  // runs off the disk instead of wrapping round to the IPL track.
  unsigned head = a.head;
  unsigned cylinder = a.cylinder;
  // Carries at most one track side, so call it after each single step of the record. On 2D, record
  // 17 of head 1, cylinder 0 becomes record 1 of head 0, cylinder 1.
  if (a.record > g.sectors_per_track) {
    a.record = 1;
    ++head;
  }
  if (head > g.max_head) {
    head = 0;
    ++cylinder;
  }
  a.head = static_cast<uint8_t>(head);
  a.cylinder = static_cast<uint8_t>(cylinder);
  return cylinder <= g.max_cylinder;
}

uint8_t last_cluster(const DiskGeometry& g) {
  return sector_to_cluster(g, SectorAddress{g.max_head, g.max_cylinder, g.sectors_per_track});
}

uint8_t chain_length(const FatTable& fat, uint8_t start) {
  uint8_t count = 0;
  // The cap ends a chain that loops, and keeps the count within its byte.
  for (uint8_t c = start; c < kFatLinkLimit && count < kFatLinkLimit; c = fat[c]) ++count;
  return count;
}

uint8_t count_free_clusters(const FatTable& fat, const DiskGeometry& g) {
  unsigned count = 0;
  // FAT bytes past the last cluster stand for no place on the disk and are left out, even when
  // they hold 0xFF.
  for (unsigned c = 0; c <= last_cluster(g); ++c) {
    if (fat[c] == kFatFree) ++count;
  }
  return static_cast<uint8_t>(count);
}

}  // namespace vfimg
