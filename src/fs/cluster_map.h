// What each cluster of the mounted image is used for, as the read-only check
// sees it: free, reserved, part of a file's chain (which file, and where in
// its chain), part of a chain no entry reaches, and the clusters at which the
// check found a fault. For pictures of a disk; changes nothing.
#pragma once

#include <cstdint>
#include <vector>

#include "diskfile/mount_state.h"
#include "fs/chain_check.h"

namespace vfimg {

enum class ClusterUse : uint8_t {
  kFree,      // FAT value 0xFF, reached by no chain
  kReserved,  // FAT value 0xFE, reached by no chain
  kFile,      // reached first by the chain of a directory entry
  kLost,      // in use in the FAT but reached by no entry (CHKDSK: floating)
};

struct ClusterCell {
  ClusterUse use = ClusterUse::kFree;
  SectorAddress first{};  // its first sector
  int slot = -1;          // kFile: the directory slot of the entry, 0 first
  int position = -1;      // kFile and kLost: its place in the chain, 0 the start
  int lost_head = -1;     // kLost: the head of its floating chain
  // The check's findings at this cluster: a bad link or mark sits in its FAT
  // value, or a chain runs into it where it should not.
  std::vector<ChainFault> faults;
  bool self_link = false;      // its FAT value was its own number
  bool floating_head = false;  // a chain no entry reaches begins here
};

struct ClusterMap {
  std::vector<ClusterCell> cells;  // clusters 0 to the last one
  unsigned clusters_per_side = 0;  // clusters on one side of a track
};

// The map of the mounted image, from the same walk as check_chains_read_only.
ClusterMap cluster_map(const MountState& m);

}  // namespace vfimg
