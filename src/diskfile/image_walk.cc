#include "diskfile/image_walk.h"

#include <algorithm>

#include "diskfile/disk_format.h"

namespace vfimg {

DiskFileLayout walk_images(const std::vector<uint8_t>& file) {
  DiskFileLayout layout;
  if (file.empty()) {
    layout.problems.push_back({0, 0, "the file is empty: it holds no image"});
    return layout;
  }
  size_t offset = 0;
  for (size_t number = 1; offset < file.size(); ++number) {
    ImageSpan span;
    span.number = number;
    span.offset = offset;
    size_t rest = file.size() - offset;
    if (rest < kImageHeaderSize) {
      span.present = rest;
      layout.images.push_back(span);
      layout.problems.push_back({number, offset,
                                 "header cut short: " + std::to_string(rest) +
                                     " of 688 bytes before the end of the file"});
      break;
    }
    span.header_whole = true;
    span.image_size = get_le32(&file[offset + kImageSizeOffset]);
    span.present = std::min<size_t>(span.image_size, rest);
    layout.images.push_back(span);
    const std::string size_text = "image size " + std::to_string(span.image_size);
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
