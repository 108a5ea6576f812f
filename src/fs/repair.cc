/*
 * Repairs the in-memory FAT and directory in two passes that share one usage map. The first walks
 * the chains of the directory's entries and claims the clusters they reach; the second scans the
 * map for clusters still unclaimed and gives their chain a new directory entry. The chain check
 * reports to a printing observer, which writes the report and flags the FAT as modified when a
 * link is cut.
 */
#include "fs/repair.h"

#include <algorithm>
#include <cstring>

#include "fs/chain_check.h"
#include "fs/directory.h"
#include "fs/fat.h"

namespace vfimg {
namespace {

constexpr uint8_t kUsageClaimed = 0xFF;  // free, or reached by a file already walked

constexpr uint8_t kRecoveredAttribute = 0x80;

// What the repair works on and where its report goes.
struct Repair {
  MountState& m;
  bool verbose;
  NameText form;
  Output& out;
  // The map borrows the sector buffer, so nothing may load a sector there until the scan is over.
  uint8_t* usage_map() { return m.sector_buffer.data(); }
};

// Prints the check as CHKDSK shows it and marks the repairs for write-back.
class ChkdskPrinter final : public ChainObserver {
 public:
  explicit ChkdskPrinter(Repair& r) : r_(r) {}
  void self_link(uint8_t cluster) override {
    r_.out.outf("Crustor %2d point to itself\n", cluster);
    r_.m.fat_dir_modified = 1;
  }
  void walk_begins(const uint8_t* entry) override {
    if (r_.verbose) r_.out.out("\"" + dir_name_text(entry, r_.form) + "\"");
  }
  void step(uint8_t value) override {
    if (r_.verbose) r_.out.outf("->%02X", value);
  }
  void fault(const uint8_t* entry, ChainFault fault, uint8_t, int) override {
    r_.out.out("File \"" + dir_name_text(entry, r_.form) + "\" " + chain_fault_words(fault) + "\n");
    // Only a loop is cut; other faults are reported and leave the flag alone.
    if (fault == ChainFault::kLooped) r_.m.fat_dir_modified = 1;
  }
  void walk_ends() override {
    if (r_.verbose) r_.out.out("\n");
  }

 private:
  Repair& r_;
};

// The "_FILE_nnn" template; the counter runs through the extension digits.
class NameTemplate {
 public:
  NameTemplate() { std::memcpy(name_.data(), "_FILE_000", kPackedNameSize); }
  const PackedName& name() const { return name_; }

  // Moves on until no directory entry has the name. The directory holds fewer
  // entries than the 1000 names, so this ends.
  void skip_taken(const MountState& m, Output& out) {
    while (find_dir_entry(m, 0, name_) != kNoEntry) advance(out);
  }

 private:
  void advance(Output& out) {
    // Counts up from the last digit with carry: 009 becomes 010, and 999 wraps to 000 with the
    // message.
    for (size_t i = kPackedNameSize; i-- > kEntryExtensionOffset;) {
      if (++name_[i] <= '9') return;
      name_[i] = '0';
    }
    out.out("Filename full.");
  }
  PackedName name_;
};

// Deleted slots are passed over; null when no never-used slot is left.
uint8_t* first_never_used_entry(MountState& m) {
  for (size_t pos = 0; pos + kDirEntrySize <= m.directory_bytes; pos += kDirEntrySize) {
    if (m.directory_buffer[pos] == kEntryNeverUsed) return &m.directory_buffer[pos];
  }
  return nullptr;
}

void convert_floating_chain(Repair& r, ChainCheck& check, NameTemplate& names, uint8_t last,
                            uint8_t cluster) {
  MountState& m = r.m;
  // The scan meets clusters in number order, not chain order: 9 -> 4 -> 5 is found at 4, but the
  // file must start at 9.
  uint8_t head = find_chain_head(r.usage_map(), last, cluster);
  r.out.outf("Crustor %2d is floating... ", head);
  names.skip_taken(m, r.out);
  uint8_t* entry = first_never_used_entry(m);
  if (entry == nullptr) {
    r.out.out("Directryentry full.Can't convert to file.\n");
    return;
  }
  std::copy(names.name().begin(), names.name().end(), entry);
  entry[kEntryAttributeOffset] = kRecoveredAttribute;
  entry[kEntryStartClusterOffset] = head;
  r.out.out("Converted to file:\"" + dir_name_text(entry, r.form) + "\"\n");
  // Needs the start cluster set above. The walk claims the chain, so the scan does not convert it
  // again at a later cluster.
  walk_file_chain(check, entry);
  m.fat_dir_modified = 1;
}

}  // namespace

void repair_chains(MountState& m, bool verbose, NameText form, Output& out) {
  Repair r{m, verbose, form, out};
  NameTemplate names;
  uint8_t last = last_cluster(*m.geometry);
  ChkdskPrinter printer(r);
  ChainCheck check{m.fat_table, r.usage_map(), *m.geometry, printer};
  check_entry_chains(check, m);
  // The counter is wider than a byte, so it can pass any value of last and end the loop.
  for (unsigned c = 0; c <= last; ++c) {
    uint8_t u = r.usage_map()[c];
    if (u != kFatReserved && u != kUsageClaimed) {
      convert_floating_chain(r, check, names, last, static_cast<uint8_t>(c));
    }
  }
  out.out("Complete\n");
}

}  // namespace vfimg
