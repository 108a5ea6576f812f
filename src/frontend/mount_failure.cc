/*
 * Works out, from the bytes of a whole DiskFile and an image number, a one-line reason why that
 * image did not mount. mount_failure_reason lets walk_images find the images, judges the first
 * header, then whether the wanted image exists, then that image's own header. header_fault words
 * each header problem and returns an empty string when it finds none.
 */
#include "frontend/mount_failure.h"

#include <cstdio>

#include "diskfile/disk_format.h"
#include "diskfile/geometry.h"
#include "diskfile/image_walk.h"

namespace vfimg {
namespace {

// The order matters: a header cut short may end before its media type byte, so header_whole must
// hold before that byte is read.
std::string header_fault(const std::vector<uint8_t>& file, const ImageSpan& image) {
  char text[160];
  if (!image.header_whole) {
    std::snprintf(text, sizeof text, "header of %zu bytes, where one holds %zu", image.present,
                  kImageHeaderSize);
    return text;
  }
  uint8_t media = file[image.offset + kMediaTypeOffset];
  if (geometry_for_media(media) == nullptr) {
    std::snprintf(text, sizeof text, "header with the unknown media type 0x%02X", media);
    return text;
  }
  if (image.image_size < kImageHeaderSize) {
    std::snprintf(text, sizeof text, "header with image size %u, less than its own %zu bytes",
                  image.image_size, kImageHeaderSize);
    return text;
  }
  if (!image.size_sound) {
    std::snprintf(text, sizeof text, "header with image size %u, of which the file holds %zu",
                  image.image_size, image.present);
    return text;
  }
  return "";
}

}  // namespace

std::string mount_failure_reason(const std::vector<uint8_t>& file, uint8_t image_number) {
  const size_t wanted = image_number == 0 ? 256 : image_number;
  DiskFileLayout layout = walk_images(file);
  if (layout.images.empty()) return "not a DiskFile (header missing: the file is empty)";
  std::string first = header_fault(file, layout.images.front());
  if (!first.empty()) return "not a DiskFile (" + first + ")";
  char text[200];
  if (wanted > layout.images.size()) {
    const ImageSpan& last = layout.images.back();
    // An unsound last size is reported along with the position, since it tells more than a bare
    // count.
    if (last.size_sound) {
      std::snprintf(text, sizeof text, "has no image %zu (it holds %zu)", wanted,
                    layout.images.size());
    } else {
      std::snprintf(text, sizeof text, "has no image %zu (the images end at image %zu, %s)", wanted,
                    last.number, header_fault(file, last).c_str());
    }
    return text;
  }
  std::string fault = header_fault(file, layout.images[wanted - 1]);
  // The header gave no fault, so the sectors are named as the cause without being examined here.
  if (fault.empty()) fault = "its FAT or directory sectors cannot be read";
  std::snprintf(text, sizeof text, "image %zu does not mount (%s)", wanted, fault.c_str());
  return text;
}

}  // namespace vfimg
