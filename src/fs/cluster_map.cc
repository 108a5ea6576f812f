#include "fs/cluster_map.h"

#include <array>

#include "fs/directory.h"

namespace vfimg {
namespace {

// Gives each cluster a walk steps onto first to the file being walked.
class OwnerRecorder final : public ChainObserver {
 public:
  OwnerRecorder(const MountState& m, std::vector<ClusterCell>& cells) : m_(m), cells_(cells) {}

  void walk_begins(const uint8_t* entry) override {
    const uint8_t* directory = m_.directory_buffer.data();
    bool in_directory = entry >= directory && entry < directory + m_.directory_bytes;
    owner_ = in_directory ? static_cast<size_t>(entry - directory) / kDirEntrySize : kNoOwner;
  }

  void step(uint8_t value) override {
    if (value >= cells_.size()) return;
    ClusterCell& cell = cells_[value];
    if (cell.use != ClusterUse::kFree && cell.use != ClusterUse::kReserved) return;
    cell.use = owner_ == kNoOwner ? ClusterUse::kLost : ClusterUse::kFile;
    cell.owner = owner_;
  }

 private:
  const MountState& m_;
  std::vector<ClusterCell>& cells_;
  size_t owner_ = kNoOwner;
};

void mark(std::vector<ClusterCell>& cells, int cluster, ClusterUse use) {
  if (cluster >= 0 && static_cast<size_t>(cluster) < cells.size()) cells[cluster].use = use;
}

// The cluster a finding is about, marked with what is wrong there.
void mark_problem(std::vector<ClusterCell>& cells, const ChainProblem& p) {
  switch (p.kind) {
    case ChainProblem::Kind::kSelfLink:
      mark(cells, p.cluster, ClusterUse::kLooped);
      return;
    case ChainProblem::Kind::kLostChain:
      return;  // its clusters are marked lost by the walk
    case ChainProblem::Kind::kFileFault:
      break;
  }
  switch (p.fault) {
    case ChainFault::kIllegalStart:
      return;  // no cluster
    case ChainFault::kCrossLinked:
      mark(cells, p.cluster, ClusterUse::kCrossLinked);
      return;
    case ChainFault::kLooped:
      mark(cells, p.cluster, ClusterUse::kLooped);
      return;
    case ChainFault::kDiskOverrun:
      mark(cells, p.from, ClusterUse::kOffDisk);
      return;
    case ChainFault::kLinkLost:
    case ChainFault::kSystemAreaLinked:
    case ChainFault::kUnknownMark:
    case ChainFault::kClusterOverrun:
      mark(cells, p.from, ClusterUse::kBadMark);
      return;
  }
}

}  // namespace

ClusterMap map_clusters(const MountState& m) {
  ClusterMap map;
  const DiskGeometry& g = *m.geometry;
  uint8_t last = last_cluster(g);
  map.cells.resize(last + 1u);
  for (unsigned c = 0; c <= last; ++c) {
    if (m.fat_table[c] == kFatReserved) map.cells[c].use = ClusterUse::kReserved;
  }
  // The same passes as the read-only check, on copies, with the owners noted.
  FatTable fat = m.fat_table;
  std::array<uint8_t, kFatTableSize> usage{};
  OwnerRecorder recorder(m, map.cells);
  ChainCheck c{fat, usage.data(), g, recorder};
  walk_every_chain(c, m, [](uint8_t) {});
  map.problems = check_chains_read_only(m);
  for (const ChainProblem& p : map.problems) mark_problem(map.cells, p);
  return map;
}

}  // namespace vfimg
