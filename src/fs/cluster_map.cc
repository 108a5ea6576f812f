/*
 * Builds a per-cluster picture of the mounted image by running the chain check on copies of the
 * FAT and listening to its callbacks. Cells start out reserved or free, the walks of directory
 * entries then turn the clusters they reach into file clusters, and a second pass walks whatever
 * is still unclaimed as lost chains. The usage map links the two passes, so their order matters.
 */
#include "fs/cluster_map.h"

#include <array>

#include "fs/directory.h"
#include "fs/fat.h"

namespace vfimg {
namespace {

// Follows the walk: each value stepped on becomes part of the chain walked
// unless the walk stops at it with a fault.
class MapObserver final : public ChainObserver {
 public:
  MapObserver(const MountState& m, ClusterMap& map) : m_(m), map_(map) {}

  // The cluster already carries an end mark by now, so its walk meets no loop and this flag alone
  // records the self link.
  void self_link(uint8_t cluster) override {
    if (ClusterCell* cell = cell_at(cluster)) cell->self_link = true;
  }
  void walk_begins(const uint8_t* entry) override {
    settle();
    // A made-up entry for a lost chain lies outside the directory buffer, which gives it slot -1.
    slot_ = entry >= m_.directory_buffer.data() &&
                    entry < m_.directory_buffer.data() + m_.directory_buffer.size()
                ? static_cast<int>((entry - m_.directory_buffer.data()) / kDirEntrySize)
                : -1;
    lost_head_ = slot_ < 0 ? entry[kEntryStartClusterOffset] : -1;
    position_ = 0;
  }
  // The value is held back until the next callback because a fault may still reject it. For 5, 6,
  // 7 and back to 5, the cells get positions 0, 1, 2; the fault drops the second 5, so cell 5
  // keeps position 0, and cells 7 and 5 are both marked.
  void step(uint8_t value) override {
    settle();
    pending_ = value;
  }
  void fault(const uint8_t*, ChainFault fault, uint8_t value, int from) override {
    pending_ = -1;
    if (!report_faults) return;
    if (from >= 0) add_fault(static_cast<uint8_t>(from), fault);
    if (fault == ChainFault::kCrossLinked || fault == ChainFault::kLooped ||
        fault == ChainFault::kSystemAreaLinked) {
      add_fault(value, fault);
    }
  }
  void walk_ends() override { settle(); }
  // The walks of chains no entry reaches report no faults, as the check's
  // findings do not.
  bool report_faults = true;

 private:
  ClusterCell* cell_at(unsigned cluster) {
    return cluster < map_.cells.size() ? &map_.cells[cluster] : nullptr;
  }
  void add_fault(uint8_t cluster, ChainFault fault) {
    if (ClusterCell* cell = cell_at(cluster)) cell->faults.push_back(fault);
  }
  // The value stepped on before is a cluster of the chain walked.
  void settle() {
    // End marks are stepped on too, but are no clusters.
    if (pending_ < 0 || pending_ >= kFatLinkLimit) {
      pending_ = -1;
      return;
    }
    if (ClusterCell* cell = cell_at(static_cast<unsigned>(pending_))) {
      cell->use = slot_ >= 0 ? ClusterUse::kFile : ClusterUse::kLost;
      cell->slot = slot_;
      cell->lost_head = lost_head_;
      cell->position = position_++;
    }
    pending_ = -1;
  }

  const MountState& m_;
  ClusterMap& map_;
  int slot_ = -1;
  int lost_head_ = -1;
  int position_ = 0;
  int pending_ = -1;
};

}  // namespace

ClusterMap cluster_map(const MountState& m) {
  ClusterMap map;
  const DiskGeometry& g = *m.geometry;
  uint8_t last = last_cluster(g);
  // Must precede the check, since cell_at ignores clusters without a cell.
  map.cells.resize(last + 1u);
  map.clusters_per_side = g.sectors_per_track / g.sectors_per_cluster;
  for (unsigned c = 0; c <= last; ++c) {
    ClusterCell& cell = map.cells[c];
    cluster_to_sector(g, static_cast<uint8_t>(c), &cell.first);
    cell.use = m.fat_table[c] == kFatReserved ? ClusterUse::kReserved : ClusterUse::kFree;
  }
  FatTable fat = m.fat_table;
  std::array<uint8_t, kFatTableSize> usage{};
  MapObserver observer(m, map);
  ChainCheck check{fat, usage.data(), g, observer};
  check_entry_chains(check, m);
  observer.walk_ends();
  observer.report_faults = false;
  for (unsigned c = 0; c <= last; ++c) {
    // Claimed clusters hold the same 0xFF as free ones, so this skips both. With lost links 22 to
    // 21 to 20, cluster 20 leads to head 22, and that walk claims all three.
    if (usage[c] == kFatReserved || usage[c] == kFatFree) continue;
    uint8_t head = find_chain_head(usage.data(), last, static_cast<uint8_t>(c));
    map.cells[head].floating_head = true;
    uint8_t lost[kDirEntrySize] = {};
    lost[kEntryStartClusterOffset] = head;
    walk_file_chain(check, lost);
    observer.walk_ends();
  }
  return map;
}

}  // namespace vfimg
