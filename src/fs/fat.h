// FAT marks and cluster arithmetic of the N88-DiskBASIC file system. The FAT
// holds one byte per cluster; clusters are numbered from head 0, cylinder 0,
// record 1 in the order next_sector walks the disk. None of these operations
// reads the disk or changes the FAT.
#pragma once

#include <array>
#include <cstdint>

#include "diskfile/geometry.h"

namespace vfimg {

using FatTable = std::array<uint8_t, 256>;

// FAT values: 0x00-0xBF link to the next cluster; 0xC0 + n ends a chain with n
// sectors used in the last cluster; 0xE0-0xFD mean nothing and end every walk.
inline constexpr uint8_t kFatLinkLimit = 0xC0;  // values below are links
inline constexpr uint8_t kFatEndMark = 0xC0;    // + sectors used in the last cluster
inline constexpr uint8_t kFatUnknownFirst = 0xE0;
inline constexpr uint8_t kFatTransient = 0xF0;  // a cluster being filled
inline constexpr uint8_t kFatReserved = 0xFE;   // system area, never handed out
inline constexpr uint8_t kFatFree = 0xFF;

// First sector of `cluster`, stored in *out when out is non-null (also on
// failure). True when the cluster lies on the disk (0 to the last cluster).
bool cluster_to_sector(const DiskGeometry& g, uint8_t cluster, SectorAddress* out);

// The cluster holding `address`, or 0xFF when the address is off the disk.
uint8_t sector_to_cluster(const DiskGeometry& g, SectorAddress address);

// Carries an address whose record was just increased past the end of its track
// side to record 1 of the next head, and then of the next cylinder. False when
// the cylinder is beyond the last one.
bool next_sector(const DiskGeometry& g, SectorAddress& address);

// The cluster holding the disk's last sector: 159 for 2D and 2DD, 153 for 2HD.
uint8_t last_cluster(const DiskGeometry& g);

// Number of clusters in the chain from `start`; 0 for a start of 0xC0 or more,
// at most 192 for a chain that loops or runs long.
uint8_t chain_length(const FatTable& fat, uint8_t start);

// Number of free (0xFF) clusters among 0 to the last cluster.
uint8_t count_free_clusters(const FatTable& fat, const DiskGeometry& g);

}  // namespace vfimg
