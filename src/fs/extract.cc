/*
 * Follows a cluster chain through the FAT and hands its sectors to a sink, either whole or as the
 * payload of a binary file. read_chain sets up the result and the BinaryCut, and copy_chain does
 * the walk, passing sectors through the cut when the read is binary. The sector buffer of the
 * MountState is reused for every sector, so the sink gets a pointer that holds only until the next
 * read. chain_sectors makes the same walk without touching the disk.
 */
#include "fs/extract.h"

#include <algorithm>
#include <bitset>

#include "diskfile/track_cache.h"
#include "fs/directory.h"
#include "fs/fat.h"
#include "fs/store.h"

namespace vfimg {
namespace {

// The part of one sector that goes to the sink.
struct Payload {
  const uint8_t* data;
  size_t size;
};

// BLOAD's view of the stored bytes: the header of the first sector, then the
// remaining-length counter that cuts the output to the header's length.
class BinaryCut {
 public:
  // Keeps a reference, so the function must outlive this object; read_chain's parameter does.
  explicit BinaryCut(const std::function<void(const BinaryHeader&)>& on_header)
      : on_header_(on_header) {}

  Payload payload(const uint8_t* sector, Extracted& e) {
    Payload p{sector, kSectorSize};
    if (!e.header_read) {
      uint16_t start = get_le16(sector);
      uint16_t end = get_le16(sector + 2);
      // The difference is kept in 16 bits. Start 0x8000 and end 0x8100 give 256 bytes: 252 from
      // the first sector, behind the header, and 4 from the second.
      e.header = {start, static_cast<uint16_t>(end - start)};
      e.header_read = true;
      remaining_ = e.header.size;
      if (on_header_) on_header_(e.header);
      p = {sector + kBinaryHeaderSize, kSectorSize - kBinaryHeaderSize};
    }
    if (remaining_ != 0 && remaining_ < p.size) p.size = remaining_;
    remaining_ = static_cast<uint16_t>(remaining_ - p.size);
    return p;
  }
  uint16_t remaining() const { return remaining_; }

 private:
  const std::function<void(const BinaryHeader&)>& on_header_;
  uint16_t remaining_ = 0;
};

ExtractResult copy_chain(MountState& m, uint8_t start, bool binary, ExtractSink& out,
                         BinaryCut& cut, Extracted& e) {
  const DiskGeometry& g = *m.geometry;
  std::bitset<256> visited;
  for (uint8_t cluster = start; cluster < kFatLinkLimit;) {
    // Tested before anything is read, so a loop does not put a cluster's bytes out twice.
    if (visited[cluster]) {
      e.looped_at = cluster;
      return ExtractResult::kLooped;
    }
    visited[cluster] = true;
    uint8_t value = m.fat_table[cluster];
    SectorAddress address;
    if (!cluster_to_sector(g, cluster, &address)) return ExtractResult::kOverrun;
    unsigned sectors = sectors_read(value, g);
    // With 8 sectors per cluster 0xC8 is a full last cluster and 0xC9 is already too much. This is
    // only noted; the copy goes on with the capped count.
    if (value >= kFatLinkLimit && value - kFatEndMark > g.sectors_per_cluster) {
      e.overlong = true;
      e.overlong_cluster = cluster;
      e.overlong_mark = value;
    }
    for (unsigned s = 0; s < sectors; ++s, ++address.record) {
      if (!next_sector(g, address)) return ExtractResult::kOverrun;
      uint8_t* sector = m.sector_buffer.data();
      if (!read_sector(m, address, sector)) return ExtractResult::kReadError;
      Payload p = binary ? cut.payload(sector, e) : Payload{sector, kSectorSize};
      if (!out.put(p.data, p.size)) return ExtractResult::kOutputError;
    }
    // An end mark is no link and ends the loop. A start of 0xC0 or more never enters it and gives
    // kDone with nothing copied.
    cluster = value;
  }
  return ExtractResult::kDone;
}

}  // namespace

unsigned sectors_read(uint8_t value, const DiskGeometry& g) {
  if (value < kFatLinkLimit) return g.sectors_per_cluster;
  // 0xC3 gives 3 sectors and 0xC0 none.
  return std::min<unsigned>(value - kFatEndMark, g.sectors_per_cluster);
}

unsigned chain_sectors(const FatTable& fat, const DiskGeometry& g, uint8_t start) {
  std::bitset<256> visited;
  unsigned sectors = 0;
  // For 8-sector clusters, a chain 1, 2 whose last value is 0xC3 gives 8 + 3 = 11.
  for (uint8_t c = start; c < kFatLinkLimit && !visited[c] && cluster_to_sector(g, c, nullptr);
       c = fat[c]) {
    visited[c] = true;
    sectors += sectors_read(fat[c], g);
  }
  return sectors;
}

ExtractResult check_readable(const uint8_t* entry, bool binary) {
  // read_chain gets only a start cluster and does not look at the attribute, so a refusal has to
  // be asked for here first.
  uint8_t attribute = entry[kEntryAttributeOffset];
  if (binary && !(attribute & kAttrBinary)) return ExtractResult::kNotBinary;
  if (attribute & kAttrReadProtect) return ExtractResult::kReadProtected;
  return ExtractResult::kDone;
}

Extracted read_chain(MountState& m, uint8_t start, bool binary, ExtractSink& out,
                     const std::function<void(const BinaryHeader&)>& on_header) {
  Extracted e;
  BinaryCut cut(on_header);
  e.result = copy_chain(m, start, binary, out, cut, e);
  // Taken whatever the result, so a read that broke off early also reports its shortfall.
  if (binary) e.missing = cut.remaining();
  return e;
}

}  // namespace vfimg
