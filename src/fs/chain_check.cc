#include "fs/chain_check.h"

#include <algorithm>
#include <optional>

#include "diskfile/track_cache.h"
#include "fs/directory.h"
#include "fs/fat.h"
#include "host/output.h"

namespace vfimg {
namespace {

// UsageMap values besides the FAT values copied into it.
constexpr uint8_t kUsageVisited = 0xF0;  // reached by the walk in progress
constexpr uint8_t kUsageClaimed = 0xFF;  // free, or reached by a file already walked

// The end mark of a cluster whose sectors are all used: what a cut chain ends
// with, so the file keeps every sector of the clusters it reached.
uint8_t full_cluster_end(const DiskGeometry& g) {
  return static_cast<uint8_t>(kFatEndMark + g.sectors_per_cluster);
}

// Ends the chain where it comes back on itself. The cluster whose link leads
// back ends the chain; a cluster that only looks visited because it carries
// the mark of a cluster being filled is the last one reached, and ends it.
void cut_loop(ChainCheck& c, uint8_t v, int from) {
  uint8_t last = c.fat[v] == kFatTransient || from < 0 ? v : static_cast<uint8_t>(from);
  c.fat[last] = full_cluster_end(c.geometry);
}

// The fault at chain value v, reached from cluster `from` (-1: v is the start
// cluster), or none when the walk may go on (or ends normally at a valid end
// mark). A loop is cut here.
std::optional<ChainFault> fault_at(ChainCheck& c, uint8_t v, int from) {
  if (v == kFatFree) return ChainFault::kLinkLost;
  if (v == kFatReserved) return ChainFault::kSystemAreaLinked;
  if (v >= kFatUnknownFirst) return ChainFault::kUnknownMark;
  if (v >= kFatEndMark) {
    if (v - kFatEndMark > c.geometry.sectors_per_cluster) return ChainFault::kClusterOverrun;
    return std::nullopt;
  }
  if (!cluster_to_sector(c.geometry, v, nullptr)) return ChainFault::kDiskOverrun;
  if (c.fat[v] != kFatFree && c.usage[v] == kUsageClaimed) return ChainFault::kCrossLinked;
  if (c.usage[v] == kUsageVisited) {
    cut_loop(c, v, from);
    return ChainFault::kLooped;
  }
  return std::nullopt;
}

// Clusters visited by the walk just ended become claimed.
void claim_visited(uint8_t* usage) {
  for (unsigned c = 0; c < kFatLinkLimit; ++c) {
    if (usage[c] == kUsageVisited) usage[c] = kUsageClaimed;
  }
}

// Collects the findings of the read-only check.
class Collector final : public ChainObserver {
 public:
  explicit Collector(const MountState& m) : m_(m) {}
  void self_link(uint8_t cluster) override {
    problems.push_back({ChainProblem::Kind::kSelfLink, "", ChainFault::kLooped, cluster, -1, 0});
  }
  void fault(const uint8_t* entry, ChainFault fault, uint8_t value, int from) override {
    if (!report_faults) return;
    std::string name = dir_name_text(entry, NameText::kBytes);
    size_t offset = static_cast<size_t>(entry - m_.directory_buffer.data());
    problems.push_back({ChainProblem::Kind::kFileFault, name, fault, value, from, offset});
  }
  std::vector<ChainProblem> problems;
  bool report_faults = true;

 private:
  const MountState& m_;
};

// File offset of byte `byte` of the sector at `record` of the FAT and
// directory track, which mounting has read; 0 when it cannot be placed.
size_t system_byte_offset(const MountState& m, uint8_t record, size_t byte) {
  const TrackCache& cache = m.track_cache;
  size_t offset = 0;
  if (!cache.system_copy_valid ||
      !sector_data_offset(cache.system_copy.data(), cache.system_length, record, offset)) {
    return 0;
  }
  return system_track_offset(m) + offset + byte;
}

size_t fat_byte(const MountState& m, uint8_t cluster) {
  return system_byte_offset(m, m.geometry->fat_start.record, cluster);
}

size_t entry_byte(const MountState& m, size_t entry_offset, size_t byte) {
  uint8_t record = static_cast<uint8_t>(m.geometry->dir_start.record + entry_offset / kSectorSize);
  return system_byte_offset(m, record, entry_offset % kSectorSize + byte);
}

std::string what_went_wrong(const ChainProblem& p) {
  switch (p.fault) {
    case ChainFault::kIllegalStart:
      return text_of("start cluster 0x%02X is no cluster", p.cluster);
    case ChainFault::kLinkLost:
      return text_of("chain runs into free cluster %u", p.cluster);
    case ChainFault::kSystemAreaLinked:
      return text_of("chain runs into reserved cluster %u", p.cluster);
    case ChainFault::kUnknownMark:
      return text_of("cluster %d holds the unknown FAT mark 0x%02X", p.from, p.cluster);
    case ChainFault::kClusterOverrun:
      return text_of("end mark 0x%02X of cluster %d claims more sectors than a cluster has",
                     p.cluster, p.from);
    case ChainFault::kDiskOverrun:
      return text_of("chain links to cluster %u, past the disk's last cluster", p.cluster);
    case ChainFault::kCrossLinked:
      return text_of("chain runs into cluster %u, which a file before it uses", p.cluster);
    case ChainFault::kLooped:
      return text_of("chain comes back to cluster %u", p.cluster);
  }
  return "";
}

}  // namespace

const char* chain_fault_words(ChainFault fault) {
  switch (fault) {
    case ChainFault::kIllegalStart:
      return "illigal start crustor";
    case ChainFault::kLinkLost:
      return "link losted";
    case ChainFault::kSystemAreaLinked:
      return "system area linked";
    case ChainFault::kUnknownMark:
      return "unknown FAT mark";
    case ChainFault::kClusterOverrun:
      return "crustor overrun";
    case ChainFault::kDiskOverrun:
      return "disk overrun";
    case ChainFault::kCrossLinked:
      return "cross linked";
    case ChainFault::kLooped:
      return "link looped";
  }
  return "";
}

void cut_self_links(ChainCheck& c) {
  uint8_t last = last_cluster(c.geometry);
  for (unsigned cluster = 0; cluster <= last; ++cluster) {
    if (c.fat[cluster] == cluster) {
      c.fat[cluster] = full_cluster_end(c.geometry);
      c.observer.self_link(static_cast<uint8_t>(cluster));
    }
  }
}

void walk_file_chain(ChainCheck& c, const uint8_t* entry) {
  c.observer.walk_begins(entry);
  uint8_t v = entry[kEntryStartClusterOffset];
  if (v >= kFatLinkLimit) {
    c.observer.fault(entry, ChainFault::kIllegalStart, v, -1);
    return;
  }
  // Every step marks a new cluster visited, and reaching a visited one ends
  // the walk, so it takes at most 192 steps.
  int from = -1;
  for (;;) {
    c.observer.step(v);
    if (std::optional<ChainFault> fault = fault_at(c, v, from)) {
      c.observer.fault(entry, *fault, v, from);
      break;
    }
    if (v >= kFatLinkLimit) break;
    c.usage[v] = kUsageVisited;
    from = v;
    v = c.fat[v];
  }
  claim_visited(c.usage);
  c.observer.walk_ends();
}

void check_entry_chains(ChainCheck& c, const MountState& m) {
  cut_self_links(c);
  std::copy(c.fat.begin(), c.fat.end(), c.usage);
  for (size_t pos = 0; pos + kDirEntrySize <= m.directory_bytes; pos += kDirEntrySize) {
    const uint8_t* entry = &m.directory_buffer[pos];
    if (entry[0] == kEntryNeverUsed) return;
    if (entry[0] != kEntryDeleted) walk_file_chain(c, entry);
  }
}

std::vector<ChainProblem> check_chains_read_only(const MountState& m) {
  FatTable fat = m.fat_table;
  std::array<uint8_t, kFatTableSize> usage{};
  Collector collector(m);
  ChainCheck c{fat, usage.data(), *m.geometry, collector};
  check_entry_chains(c, m);
  uint8_t last = last_cluster(*m.geometry);
  collector.report_faults = false;
  for (unsigned cluster = 0; cluster <= last; ++cluster) {
    if (usage[cluster] == kFatReserved || usage[cluster] == kUsageClaimed) continue;
    uint8_t head = find_chain_head(usage.data(), last, static_cast<uint8_t>(cluster));
    collector.problems.push_back(
        {ChainProblem::Kind::kLostChain, "", ChainFault::kLinkLost, head, -1, 0});
    // Claiming the chain as a file would keeps each lost chain to one report.
    uint8_t lost[kDirEntrySize] = {};
    lost[kEntryStartClusterOffset] = head;
    walk_file_chain(c, lost);
  }
  return std::move(collector.problems);
}

int lowest_link_to(const uint8_t* usage, uint8_t last, uint8_t target) {
  for (unsigned j = 0; j <= last; ++j) {
    if (usage[j] == target) return static_cast<int>(j);
  }
  return -1;
}

uint8_t find_chain_head(const uint8_t* usage, uint8_t last, uint8_t cluster) {
  // Each cluster has one successor, so stepping back can repeat a cluster only
  // by going round a cycle; `seen` catches the first repeat.
  std::array<bool, 256> seen{};
  uint8_t head = cluster;
  for (;;) {
    seen[head] = true;
    int before = lowest_link_to(usage, last, head);
    if (before < 0) return head;
    if (seen[before]) break;
    head = static_cast<uint8_t>(before);
  }
  // `head` lies on a cycle. Mark its members by following the links forward.
  std::array<bool, 256> on_cycle{};
  uint8_t lowest_member = head;
  for (uint8_t c = head; !on_cycle[c]; c = usage[c]) {
    on_cycle[c] = true;
    lowest_member = std::min(lowest_member, c);
  }
  int entry = -1;
  for (unsigned j = 0; j <= last && entry < 0; ++j) {
    if (!on_cycle[j] && on_cycle[usage[j]]) entry = static_cast<int>(j);
  }
  if (entry < 0) return lowest_member;
  // What leads into a cycle from outside holds no cycle itself, so the plain
  // search from there ends.
  head = static_cast<uint8_t>(entry);
  for (int before; (before = lowest_link_to(usage, last, head)) >= 0;) {
    head = static_cast<uint8_t>(before);
  }
  return head;
}

size_t problem_offset(const MountState& m, const ChainProblem& p) {
  switch (p.kind) {
    case ChainProblem::Kind::kSelfLink:
    case ChainProblem::Kind::kLostChain:
      return fat_byte(m, p.cluster);
    case ChainProblem::Kind::kFileFault:
      break;
  }
  return p.from >= 0 ? fat_byte(m, static_cast<uint8_t>(p.from))
                     : entry_byte(m, p.entry_offset, kEntryStartClusterOffset);
}

std::string problem_text(const ChainProblem& p) {
  switch (p.kind) {
    case ChainProblem::Kind::kSelfLink:
      return text_of("cluster %u links to itself (CHKDSK: point to itself)", p.cluster);
    case ChainProblem::Kind::kLostChain:
      return text_of("clusters from %u on are in use but no file reaches them (CHKDSK: floating)",
                     p.cluster);
    case ChainProblem::Kind::kFileFault:
      break;
  }
  return "file \"" + p.name + "\": " + what_went_wrong(p) +
         " (CHKDSK: " + chain_fault_words(p.fault) + ")";
}

}  // namespace vfimg
