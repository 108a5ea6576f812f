// The container structure of a DiskFile held in memory: where its images lie
// and every structural fault, each reported with the image it belongs to and
// the file offset of the bytes at fault. Nothing here touches the host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "diskfile/geometry.h"
#include "diskfile/image_walk.h"

namespace vfimg {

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
// With kSystemTrack only the header's table, the FAT and directory track and
// the FAT copies are checked: what can be told from the bytes
// system_track_bytes names.
enum class CheckScope { kWholeImage, kSystemTrack };
std::vector<DiskProblem> check_image(const std::vector<uint8_t>& file, const ImageSpan& image,
                                     CheckScope scope = CheckScope::kWholeImage);

// The image-relative bytes [first, second) beyond the header that a
// kSystemTrack check reads: the FAT and directory track up to the next track
// placed after it (or the image's end), at least what vfimg loads of it.
// {0, 0} when the media type is unknown or the track is not in the image.
// `header` holds the image's whole header.
std::pair<size_t, size_t> system_track_bytes(const uint8_t* header, const ImageSpan& image);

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
