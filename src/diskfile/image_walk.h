// Where the images of a DiskFile held in memory lie: the walk from the
// file's start by the image sizes, the way the "n:" word finds an image, with
// the faults that stop it. Nothing here touches the host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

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

// The same walk over a file of `length` bytes that is not held in memory:
// `image_size_at(offset)` gives the image size field of the header at
// `offset` (called only for a header that lies whole in the file), or
// nullopt when it cannot be read, which ends the walk with nullopt.
std::optional<DiskFileLayout> walk_images(
    size_t length, const std::function<std::optional<uint32_t>(size_t offset)>& image_size_at);

}  // namespace vfimg
