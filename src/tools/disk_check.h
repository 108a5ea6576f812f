// The container structure of a DiskFile held in memory: where its images lie
// and every structural fault, each reported with the image it belongs to and
// the file offset of the bytes at fault. Nothing here touches the host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "diskfile/geometry.h"

namespace vfimg {

// One image found by walking the DiskFile from its start by the image sizes,
// the way vfimg's "n:" word finds it.
struct ImageSpan {
  size_t number = 0;          // 1 is the first
  size_t offset = 0;          // where it starts in the file
  size_t present = 0;         // its bytes in the file: the image size, cut at the file's end
  bool header_whole = false;  // all 688 header bytes are in the file
  bool size_sound = false;    // header whole, image size >= the header, image inside the file
  uint32_t image_size = 0;    // the header's image size (0 when the header is cut)
};

struct DiskProblem {
  size_t image = 0;   // image number; 0 for the file as a whole
  size_t offset = 0;  // file offset of the bytes at fault
  std::string text;
};

struct DiskFileLayout {
  std::vector<ImageSpan> images;
  // Faults of the walk: a cut header, an image size below the header or past
  // the file's end, an empty file. Empty exactly when the image sizes add up
  // to the file's length.
  std::vector<DiskProblem> problems;
};

// Walks the images from offset 0. The walk stops at the first image whose
// size cannot be followed (cut header, size below the header or past the end
// of the file); that image is still listed.
DiskFileLayout walk_images(const std::vector<uint8_t>& file);

// The faults inside one image whose header is whole: an unknown media type;
// track table entries that are 0 for a track of the geometry, point into the
// header or past the image, or repeat another entry; per track, a sector
// count other than the geometry's, sectors running into the next track or
// past the image, sectors vfimg cannot reach within the length it loads,
// records outside 1 to the sectors per track, repeated or missing, data
// sizes other than 256, cylinder and head bytes other than the track's
// place, sector counts differing within the track; FAT copies that differ
// from copy 1. Table faults come first, in table order; then each track's
// faults, tracks taken in the order they lie in the image; FAT copies last.
std::vector<DiskProblem> check_image(const std::vector<uint8_t>& file, const ImageSpan& image);

// The walk's faults followed by those of every image, in image order.
std::vector<DiskProblem> check_disk_file(const std::vector<uint8_t>& file);

// What vfimg's sector search makes of one sector of an image.
enum class SectorFound {
  kFound,
  kNoTrack,    // the track's table entry is 0, or it starts past the image or the file
  kNoRecord,   // none of the headers vfimg reaches on the track has the record
  kWrongSize,  // the first header with the record gives a data size other than 256
  kCutOff,     // its 256 data bytes run past what vfimg loads of the track
};

struct SectorLookup {
  SectorFound found = SectorFound::kNoTrack;
  const uint8_t* data = nullptr;  // the 256 data bytes, inside `file`, when found
  uint16_t data_size = 0;         // the header's data size when the record was found
};

// Finds the sector at `address` of an image the way vfimg's track cache and
// sector search do: within the bytes it loads of the track, among as many
// headers as the track's first one counts, the first with the record wins.
// The geometry gives the track's place in the table.
SectorLookup find_sector(const std::vector<uint8_t>& file, const ImageSpan& image,
                         const DiskGeometry& g, SectorAddress address);

// One report line (no line end): "image 2 at 0x0005C1B0: track H:1 C: 5 is
// missing (table entry 0)", or "file at 0x00000000: ..." for image 0.
std::string format_problem(const DiskProblem& problem);

}  // namespace vfimg
