/*
 * Converts between a disk image and a raw dump, which is the bare sector data in a fixed order.
 * Both directions walk the sectors through for_each_dump_sector, so their offsets agree. A dump
 * has no header, so its media type is told from its size alone.
 */
#include "tools/raw_dump.h"

#include <cstring>

#include "fs/image_builder.h"

namespace vfimg {
namespace {

constexpr MediaType kAllMedia[] = {MediaType::k2D, MediaType::k2DD, MediaType::k2HD};

size_t dump_bytes(const DiskGeometry& g) {
  return (g.max_cylinder + 1u) * (g.max_head + 1u) * g.sectors_per_track * kSectorSize;
}

// Calls visit(address, offset) for every sector of the geometry in dump order.
template <typename Visit>
void for_each_dump_sector(const DiskGeometry& g, Visit visit) {
  // Sectors vary fastest, then heads, then cylinders, and sector numbers start at 1. With max_head
  // 1 and 16 sectors per track, 32 sectors come before cylinder 1, head 0, sector 1, so its offset
  // is 32 * kSectorSize.
  size_t offset = 0;
  for (unsigned c = 0; c <= g.max_cylinder; ++c) {
    for (unsigned h = 0; h <= g.max_head; ++h) {
      for (unsigned r = 1; r <= g.sectors_per_track; ++r) {
        visit(SectorAddress{static_cast<uint8_t>(h), static_cast<uint8_t>(c),
                            static_cast<uint8_t>(r)},
              offset);
        offset += kSectorSize;
      }
    }
  }
}

}  // namespace

size_t dump_size(MediaType media) {
  return dump_bytes(*geometry_for_media(static_cast<uint8_t>(media)));
}

std::optional<MediaType> media_of_dump_size(size_t size) {
  for (MediaType media : kAllMedia) {
    if (dump_size(media) == size) return media;
  }
  return std::nullopt;
}

// The dump must hold at least dump_size(media) bytes, as the copy does not check its length.
std::vector<uint8_t> image_from_dump(MediaType media, const std::string& name,
                                     const std::vector<uint8_t>& dump) {
  ImageBuilder image(media, name);
  for_each_dump_sector(image.geometry(), [&](SectorAddress a, size_t offset) {
    std::memcpy(image.sector(a), dump.data() + offset, kSectorSize);
  });
  return image.bytes();
}

ImageDump dump_image(const std::vector<uint8_t>& file, const ImageSpan& image,
                     const DiskGeometry& g, uint8_t fill) {
  ImageDump dump;
  dump.bytes.reserve(dump_bytes(g));
  for_each_dump_sector(g, [&](SectorAddress a, size_t) {
    SectorLookup lookup = find_sector(file, image, g, a);
    if (lookup.found == SectorFound::kFound) {
      dump.bytes.insert(dump.bytes.end(), lookup.data, lookup.data + kSectorSize);
    } else {
      // A sector that is not found still takes its full space, so later sectors keep their
      // offsets; filled records its address and lookup result.
      dump.bytes.insert(dump.bytes.end(), kSectorSize, fill);
      dump.filled.push_back({a, lookup});
    }
  });
  return dump;
}

}  // namespace vfimg
