#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "fs/directory.h"
#include "fs/fat.h"
#include "maintenance/maintenance.h"

namespace vfimg {
namespace {

// UsageMap values besides the FAT values copied into it.
constexpr uint8_t kUsageVisited = 0xF0;  // reached by the walk in progress
constexpr uint8_t kUsageClaimed = 0xFF;  // free, or reached by a file already walked

constexpr uint8_t kRecoveredAttribute = 0x80;

uint8_t* usage_map(MountState& m) { return m.sector_buffer.data(); }

void print_file_fault(const Context& ctx, const uint8_t* entry, const char* message) {
  std::printf("File \"");
  print_dir_name(entry, ctx.name_text);
  std::printf("\" %s\n", message);
}

// The fault at chain value v, or nullptr when the walk may go on (or ends
// normally at a valid end mark). A loop is cut here.
const char* chain_fault(MountState& m, uint8_t v) {
  const DiskGeometry& g = *m.geometry;
  uint8_t* usage = usage_map(m);
  if (v == kFatFree) return "link losted";
  if (v == kFatReserved) return "system area linked";
  if (v >= kFatUnknownFirst) return "unknown FAT mark";
  if (v >= kFatEndMark) {
    return v - kFatEndMark > g.sectors_per_cluster ? "crustor overrun" : nullptr;
  }
  if (!cluster_to_sector(g, v, nullptr)) return "disk overrun";
  if (m.fat_table[v] != kFatFree && usage[v] == kUsageClaimed) return "cross linked";
  if (usage[v] == kUsageVisited) {
    m.fat_table[v] = kFatCutMark;
    m.fat_dir_modified = 1;
    return "link looped";
  }
  return nullptr;
}

// Clusters visited by the walk just ended become claimed.
void claim_visited(uint8_t* usage) {
  for (unsigned c = 0; c < kFatLinkLimit; ++c) {
    if (usage[c] == kUsageVisited) usage[c] = kUsageClaimed;
  }
}

void cut_self_links(MountState& m, uint8_t last) {
  for (unsigned c = 0; c <= last; ++c) {
    if (m.fat_table[c] == c) {
      std::printf("Crustor %2d point to itself\n", c);
      m.fat_table[c] = kFatCutMark;
      m.fat_dir_modified = 1;
    }
  }
}

void check_all_files(Context& ctx) {
  MountState& m = ctx.mount;
  for (size_t pos = 0; pos + kDirEntrySize <= m.directory_bytes; pos += kDirEntrySize) {
    const uint8_t* entry = &m.directory_buffer[pos];
    if (entry[0] == kEntryNeverUsed) return;
    if (entry[0] != kEntryDeleted) check_file_chain(ctx, entry);
  }
}

// The "_FILE_nnn" template; the counter runs through the extension digits.
class NameTemplate {
 public:
  NameTemplate() { std::memcpy(name_.data(), "_FILE_000", kPackedNameSize); }
  const PackedName& name() const { return name_; }

  // Moves on until no directory entry has the name. The directory holds fewer
  // entries than the 1000 names, so this ends.
  void skip_taken(const MountState& m) {
    while (find_dir_entry(m, 0, name_) != kNoEntry) advance();
  }

 private:
  void advance() {
    for (size_t i = kPackedNameSize; i-- > kEntryExtensionOffset;) {
      if (++name_[i] <= '9') return;
      name_[i] = '0';
    }
    std::printf("Filename full.");
  }
  PackedName name_;
};

uint8_t* first_never_used_entry(MountState& m) {
  for (size_t pos = 0; pos + kDirEntrySize <= m.directory_bytes; pos += kDirEntrySize) {
    if (m.directory_buffer[pos] == kEntryNeverUsed) return &m.directory_buffer[pos];
  }
  return nullptr;
}

void convert_floating_chain(Context& ctx, NameTemplate& names, uint8_t last, uint8_t cluster) {
  MountState& m = ctx.mount;
  uint8_t head = find_chain_head(usage_map(m), last, cluster);
  std::printf("Crustor %2d is floating... ", head);
  names.skip_taken(m);
  uint8_t* entry = first_never_used_entry(m);
  if (entry == nullptr) {
    std::printf("Directryentry full.Can't convert to file.\n");
    return;
  }
  std::copy(names.name().begin(), names.name().end(), entry);
  entry[kEntryAttributeOffset] = kRecoveredAttribute;
  entry[kEntryStartClusterOffset] = head;
  std::printf("Converted to file:\"");
  print_dir_name(entry, ctx.name_text);
  std::printf("\"\n");
  check_file_chain(ctx, entry);
  m.fat_dir_modified = 1;
}

// The lowest-numbered cluster in 0..last whose usage value links to `target`,
// or -1.
int lowest_link_to(const uint8_t* usage, uint8_t last, uint8_t target) {
  for (unsigned j = 0; j <= last; ++j) {
    if (usage[j] == target) return static_cast<int>(j);
  }
  return -1;
}

}  // namespace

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

void check_file_chain(Context& ctx, const uint8_t* entry) {
  MountState& m = ctx.mount;
  bool verbose = ctx.chkdsk_verbose;
  if (verbose) {
    std::printf("\"");
    print_dir_name(entry, ctx.name_text);
    std::printf("\"");
  }
  uint8_t v = entry[kEntryStartClusterOffset];
  if (v >= kFatLinkLimit) {
    print_file_fault(ctx, entry, "illigal start crustor");
    return;
  }
  // Every step marks a new cluster visited, and reaching a visited one ends
  // the walk, so it takes at most 192 steps.
  uint8_t* usage = usage_map(m);
  for (;;) {
    if (verbose) std::printf("->%02X", v);
    if (const char* fault = chain_fault(m, v)) {
      print_file_fault(ctx, entry, fault);
      break;
    }
    if (v >= kFatLinkLimit) break;
    usage[v] = kUsageVisited;
    v = m.fat_table[v];
  }
  claim_visited(usage);
  if (verbose) std::printf("\n");
}

int check_disk(Context& ctx, int argc, char** /*argv*/) {
  if (argc > 2) return 0;
  MountState& m = ctx.mount;
  ctx.chkdsk_verbose = argc == 2;
  NameTemplate names;
  uint8_t last = last_cluster(*m.geometry);

  cut_self_links(m, last);
  std::copy(m.fat_table.begin(), m.fat_table.end(), usage_map(m));
  check_all_files(ctx);
  for (unsigned c = 0; c <= last; ++c) {
    uint8_t u = usage_map(m)[c];
    if (u != kFatReserved && u != kUsageClaimed) {
      convert_floating_chain(ctx, names, last, static_cast<uint8_t>(c));
    }
  }
  std::printf("Complete\n");
  return 1;
}

}  // namespace vfimg
