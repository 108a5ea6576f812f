// The cluster map of the mounted image: for every cluster of the disk what
// holds it, read the way CHKDSK reads the FAT but without changing anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "diskfile/mount_state.h"
#include "fs/chain_check.h"

namespace vfimg {

enum class ClusterUse : uint8_t {
  kFree,         // FAT value 0xFF, reached by no file
  kReserved,     // FAT value 0xFE: the system area
  kFile,         // on the chain of the file in `owner`
  kLost,         // in use, but no file's chain reaches it
  kCrossLinked,  // a later file's chain runs into it too (owner: the first file)
  kLooped,       // a chain comes back to it, or it links to itself
  kOffDisk,      // it links past the disk's last cluster
  kBadMark,      // the chain ends here badly: a free, reserved or unknown mark, or an
                 // end mark claiming more sectors than the cluster has
};

inline constexpr size_t kNoOwner = static_cast<size_t>(-1);

struct ClusterCell {
  ClusterUse use = ClusterUse::kFree;
  // The directory slot of the file whose chain reaches the cluster first
  // (also for a cluster at fault on that chain), or kNoOwner.
  size_t owner = kNoOwner;
};

struct ClusterMap {
  std::vector<ClusterCell> cells;      // clusters 0 to the last one
  std::vector<ChainProblem> problems;  // what check_chains_read_only finds
};

// The map of the mounted image: every live entry's chain in directory order,
// then the chains no entry reaches, as check_chains_read_only walks them;
// each of its findings marks the cluster at fault. Changes nothing.
ClusterMap map_clusters(const MountState& m);

}  // namespace vfimg
