/*
 * Steps through a file from image to image by the size each header states, noting where and why it
 * has to stop. The in-memory overload only supplies a reader for the size field; the callback
 * overload holds the whole walk.
 */
#include "diskfile/image_walk.h"

#include <algorithm>

#include "diskfile/disk_format.h"

namespace vfimg {

DiskFileLayout walk_images(const std::vector<uint8_t>& file) {
  // Dereferencing is sound because this callback never returns nullopt, the one thing that makes
  // the walk return nullopt.
  return *walk_images(file.size(), [&](size_t offset) -> std::optional<uint32_t> {
    return get_le32(&file[offset + kImageSizeOffset]);
  });
}

std::optional<DiskFileLayout> walk_images(
    size_t length, const std::function<std::optional<uint32_t>(size_t offset)>& image_size_at) {
  DiskFileLayout layout;
  if (length == 0) {
    layout.problems.push_back({0, 0, "the file is empty: it holds no image"});
    return layout;
  }
  size_t offset = 0;
  for (size_t number = 1; offset < length; ++number) {
    ImageSpan span;
    span.number = number;
    span.offset = offset;
    size_t rest = length - offset;
    if (rest < kImageHeaderSize) {
      span.present = rest;
      layout.images.push_back(span);
      layout.problems.push_back({number, offset,
                                 "header cut short: " + std::to_string(rest) +
                                     " of 688 bytes before the end of the file"});
      break;
    }
    span.header_whole = true;
    std::optional<uint32_t> size = image_size_at(offset);
    if (!size) return std::nullopt;
    span.image_size = *size;
    span.present = std::min<size_t>(span.image_size, rest);
    // Listed before its size is judged, so a faulty image still appears, with size_sound left
    // false. In a 1000-byte file, a first image claiming 1200 gets present = 1000 and a problem of
    // 200 bytes past the end.
    layout.images.push_back(span);
    const std::string size_text = "image size " + std::to_string(span.image_size);
    // Stopping here also keeps a size of 0 from looping on the same offset forever.
    if (span.image_size < kImageHeaderSize) {
      layout.problems.push_back(
          {number, offset + kImageSizeOffset,
           size_text + " is smaller than its 688-byte header; later images cannot be found"});
      break;
    }
    if (span.image_size > rest) {
      layout.problems.push_back({number, offset + kImageSizeOffset,
                                 size_text + " runs " + std::to_string(span.image_size - rest) +
                                     " bytes past the end of the file"});
      break;
    }
    layout.images.back().size_sound = true;
    offset += span.image_size;
  }
  return layout;
}

}  // namespace vfimg
