// The three disk geometries of N88-DiskBASIC media and the SectorAddress.
#pragma once

#include <cstdint>

#include "diskfile/disk_format.h"

namespace vfimg {

// Head, cylinder, record (records count from 1).
struct SectorAddress {
  uint8_t head = 0;
  uint8_t cylinder = 0;
  uint8_t record = 0;
  bool operator==(const SectorAddress&) const = default;
};

struct DiskGeometry {
  uint8_t max_head;
  uint8_t max_cylinder;
  uint8_t sectors_per_track;
  uint8_t sectors_per_cluster;
  uint8_t ipl_sectors;
  SectorAddress dc_start;
  uint16_t dc_sectors;
  SectorAddress dir_start;
  uint8_t dir_sectors;
  SectorAddress id_start;
  uint8_t id_sectors;
  SectorAddress fat_start;  // FAT copy k lies at record + k - 1 of this track
  uint8_t fat_copies;
};

inline constexpr DiskGeometry kGeometry2D{
    1, 39, 16, 8, 2, {0, 0, 3}, 125, {1, 18, 1}, 12, {1, 18, 13}, 1, {1, 18, 14}, 3};
inline constexpr DiskGeometry kGeometry2DD{
    1, 79, 16, 16, 2, {0, 0, 3}, 285, {0, 40, 1}, 12, {0, 40, 13}, 1, {0, 40, 14}, 3};
inline constexpr DiskGeometry kGeometry2HD{
    1, 76, 26, 26, 4, {0, 1, 1}, 104, {0, 35, 1}, 22, {0, 35, 23}, 1, {0, 35, 24}, 3};

// The geometry of a media type byte, or nullptr for an unknown type.
const DiskGeometry* geometry_for_media(uint8_t media_type);

// "2D", "2DD" or "2HD" for a media type byte, or nullptr for an unknown type.
const char* media_name(uint8_t media_type);

}  // namespace vfimg
