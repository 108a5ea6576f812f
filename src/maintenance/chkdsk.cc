#include <algorithm>
#include <array>
#include <cstring>

#include "fs/chain_check.h"
#include "fs/directory.h"
#include "fs/fat.h"
#include "maintenance/maintenance.h"

namespace vfimg {
namespace {

constexpr uint8_t kUsageClaimed = 0xFF;  // free, or reached by a file already walked

constexpr uint8_t kRecoveredAttribute = 0x80;

uint8_t* usage_map(MountState& m) { return m.sector_buffer.data(); }

// Prints the check as CHKDSK shows it and marks the repairs for write-back.
class ChkdskPrinter final : public ChainObserver {
 public:
  explicit ChkdskPrinter(Context& ctx) : ctx_(ctx), out_(*ctx.mount.out) {}
  void self_link(uint8_t cluster) override {
    out_.outf("Crustor %2d point to itself\n", cluster);
    ctx_.mount.fat_dir_modified = 1;
  }
  void walk_begins(const uint8_t* entry) override {
    if (!ctx_.chkdsk_verbose) return;
    out_.out("\"");
    print_dir_name(out_, entry, ctx_.name_text);
    out_.out("\"");
  }
  void step(uint8_t value) override {
    if (ctx_.chkdsk_verbose) out_.outf("->%02X", value);
  }
  void fault(const uint8_t* entry, ChainFault fault, uint8_t, int) override {
    out_.out("File \"");
    print_dir_name(out_, entry, ctx_.name_text);
    out_.outf("\" %s\n", chain_fault_words(fault));
    if (fault == ChainFault::kLooped) ctx_.mount.fat_dir_modified = 1;
  }
  void walk_ends() override {
    if (ctx_.chkdsk_verbose) out_.out("\n");
  }

 private:
  Context& ctx_;
  Output& out_;
};

ChainCheck chkdsk_check(Context& ctx, ChkdskPrinter& printer) {
  MountState& m = ctx.mount;
  return ChainCheck{m.fat_table, usage_map(m), *m.geometry, printer};
}

// The "_FILE_nnn" template; the counter runs through the extension digits.
class NameTemplate {
 public:
  NameTemplate() { std::memcpy(name_.data(), "_FILE_000", kPackedNameSize); }
  const PackedName& name() const { return name_; }

  // Moves on until no directory entry has the name. The directory holds fewer
  // entries than the 1000 names, so this ends.
  void skip_taken(const MountState& m) {
    while (find_dir_entry(m, 0, name_) != kNoEntry) advance(*m.out);
  }

 private:
  void advance(Output& out) {
    for (size_t i = kPackedNameSize; i-- > kEntryExtensionOffset;) {
      if (++name_[i] <= '9') return;
      name_[i] = '0';
    }
    out.out("Filename full.");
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
  Output& out = *m.out;
  out.outf("Crustor %2d is floating... ", head);
  names.skip_taken(m);
  uint8_t* entry = first_never_used_entry(m);
  if (entry == nullptr) {
    out.out("Directryentry full.Can't convert to file.\n");
    return;
  }
  std::copy(names.name().begin(), names.name().end(), entry);
  entry[kEntryAttributeOffset] = kRecoveredAttribute;
  entry[kEntryStartClusterOffset] = head;
  out.out("Converted to file:\"");
  print_dir_name(out, entry, ctx.name_text);
  out.out("\"\n");
  check_file_chain(ctx, entry);
  m.fat_dir_modified = 1;
}

}  // namespace

void check_file_chain(Context& ctx, const uint8_t* entry) {
  ChkdskPrinter printer(ctx);
  ChainCheck check = chkdsk_check(ctx, printer);
  walk_file_chain(check, entry);
}

int check_disk(Context& ctx, int argc, char** /*argv*/) {
  if (argc > 2) return 0;
  MountState& m = ctx.mount;
  ctx.chkdsk_verbose = argc == 2;
  NameTemplate names;
  uint8_t last = last_cluster(*m.geometry);

  ChkdskPrinter printer(ctx);
  ChainCheck check = chkdsk_check(ctx, printer);
  check_entry_chains(check, m);
  for (unsigned c = 0; c <= last; ++c) {
    uint8_t u = usage_map(m)[c];
    if (u != kFatReserved && u != kUsageClaimed) {
      convert_floating_chain(ctx, names, last, static_cast<uint8_t>(c));
    }
  }
  m.out->out("Complete\n");
  return 1;
}

}  // namespace vfimg
