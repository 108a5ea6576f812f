/*
 * Checks mount_failure_reason against whole DiskFiles built in memory. The helpers join images or
 * overwrite an image size, and each table row pairs a file and an image number with the exact text
 * expected.
 */
#include "frontend/mount_failure.h"

#include <gtest/gtest.h>

#include "diskfile/disk_format.h"
#include "fs/image_builder.h"

namespace vfimg {
namespace {

std::vector<uint8_t> image(MediaType media = MediaType::k2D) { return ImageBuilder(media).bytes(); }

std::vector<uint8_t> joined(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Only the size field changes; the vector keeps its length, so header and file can be made to
// disagree.
std::vector<uint8_t> with_size(std::vector<uint8_t> bytes, uint32_t size) {
  put_le32(&bytes[kImageSizeOffset], size);
  return bytes;
}

TEST(MountFailureReason, NamesWhatStopsTheMount) {
  const auto one = image();
  // In the row before the last, 50 stray bytes count as image 2, so asking for image 3 reports
  // where the images end. Both images of the last row have sound headers, so the answer falls back
  // to the FAT or directory text.
  const struct {
    const char* what;
    std::vector<uint8_t> file;
    uint8_t number;
    std::string reason;
  } cases[] = {
      {"empty file", {}, 1, "not a DiskFile (header missing: the file is empty)"},
      {"cut header", std::vector<uint8_t>(100, 0), 1,
       "not a DiskFile (header of 100 bytes, where one holds 688)"},
      {"size below the header", with_size(one, 10), 1,
       "not a DiskFile (header with image size 10, less than its own 688 bytes)"},
      {"size past the end", with_size(one, one.size() + 1), 1,
       "not a DiskFile (header with image size " + std::to_string(one.size() + 1) +
           ", of which the file holds " + std::to_string(one.size()) + ")"},
      {"past the last image", joined(one, one), 3, "has no image 3 (it holds 2)"},
      {"0 is the 256th", one, 0, "has no image 256 (it holds 1)"},
      {"a cut second image", joined(one, std::vector<uint8_t>(50, 0)), 3,
       "has no image 3 (the images end at image 2, header of 50 bytes, where one holds 688)"},
      {"an image that is there", joined(one, image(MediaType::k2HD)), 2,
       "image 2 does not mount (its FAT or directory sectors cannot be read)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mount_failure_reason(c.file, c.number), c.reason) << c.what;
  }
}

}  // namespace
}  // namespace vfimg
