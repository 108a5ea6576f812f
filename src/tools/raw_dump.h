// Raw sector dumps: the 256 data bytes of every sector of a disk and nothing
// else, cylinder by cylinder, head 0 then head 1, records 1 to the sectors per
// track. This is the order of libdsk's "raw" (alternate sides) images, so
// dsktrans converts such a dump to and from the image formats it knows.
// Nothing here touches the host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "diskfile/disk_format.h"
#include "diskfile/geometry.h"
#include "tools/disk_check.h"

namespace vfimg {

// The bytes of a whole dump of the media: 327680 (2D), 655360 (2DD) or
// 1025024 (2HD).
size_t dump_size(MediaType media);

// The media whose dump has exactly `size` bytes, or nullopt.
std::optional<MediaType> media_of_dump_size(size_t size);

// A formatted image of the media, its sector headers as a new image has them,
// with the dump's bytes as the data of every sector; FAT, directory and ID
// sector are whatever the dump holds. `dump` holds dump_size(media) bytes; the
// name has at most 16 characters.
std::vector<uint8_t> image_from_dump(MediaType media, const std::string& name,
                                     const std::vector<uint8_t>& dump);

// A sector the dump could not take from the image, and why.
struct FilledSector {
  SectorAddress address;
  SectorLookup lookup;
};

struct ImageDump {
  std::vector<uint8_t> bytes;
  std::vector<FilledSector> filled;  // in dump order
};

// The dump of one image of `file` whose header is whole, read with the
// geometry `g`: each sector's data as vfimg reads it, and 256 bytes of `fill`
// for every sector vfimg cannot read (missing, on a missing track, of another
// size than 256 bytes, cut off), each of which is listed in `filled`.
ImageDump dump_image(const std::vector<uint8_t>& file, const ImageSpan& image,
                     const DiskGeometry& g, uint8_t fill);

}  // namespace vfimg
