/*
 * Checks the builder's disk images byte by byte against the format constants and geometry. The
 * first test walks a fresh image of each media type, the second follows added files through FAT,
 * sectors and directory entry, and the third damages an image and checks how its size and track
 * table change.
 */
#include "diskfile/image_builder.h"

#include <gtest/gtest.h>

#include "fs/directory.h"
#include "fs/fat.h"

namespace vfimg {
namespace {

struct MediaCase {
  MediaType media;
  size_t tracks;
  uint8_t sectors;
  uint8_t density;
  std::vector<uint8_t> reserved;  // reserved clusters on the disk
};

TEST(ImageBuilder, FormatsEachMediaTypeInTheEmulatorLayout) {
  // The reserved clusters besides 0 cover the directory track. On 2D, head 1 of cylinder 18 is the
  // third and fourth half track of that cylinder, so 18 * 4 + 2 gives 74 and 75; 2DD has one
  // cluster per track, so 40 * 2 gives 80.
  const MediaCase cases[] = {
      {MediaType::k2D, 80, 16, 0x00, {0, 74, 75}},
      {MediaType::k2DD, 160, 16, 0x00, {0, 80}},
      {MediaType::k2HD, 154, 26, 0x01, {0, 70}},
  };
  for (const MediaCase& c : cases) {
    ImageBuilder b(c.media, "NAME");
    std::vector<uint8_t> bytes = b.bytes();
    // Each sector takes 272 bytes, a 16-byte header and 256 of data, so a 2D image is 688 + 80 *
    // 16 * 272 = 348848 bytes.
    ASSERT_EQ(bytes.size(), kImageHeaderSize + c.tracks * c.sectors * 272u);
    EXPECT_EQ(get_le32(&bytes[kImageSizeOffset]), bytes.size());
    EXPECT_EQ(bytes[kMediaTypeOffset], static_cast<uint8_t>(c.media));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data())), "NAME");
    for (size_t t = 0; t < c.tracks; ++t) {
      uint32_t offset = get_le32(&bytes[kTrackOffsetsOffset + 4 * t]);
      ASSERT_EQ(offset, kImageHeaderSize + t * c.sectors * 272u);
      for (uint8_t r = 0; r < c.sectors; ++r) {
        const uint8_t* h = &bytes[offset + r * 272u];
        EXPECT_EQ(h[0], t / 2);
        EXPECT_EQ(h[1], t % 2);
        EXPECT_EQ(h[2], r + 1);
        EXPECT_EQ(h[3], 1);
        EXPECT_EQ(get_le16(h + 4), c.sectors);
        EXPECT_EQ(h[6], c.density);
        EXPECT_EQ(get_le16(h + 14), 256);
      }
    }
    const DiskGeometry& g = b.geometry();
    for (unsigned cl = 0; cl < 256; ++cl) {
      bool reserved = cl > last_cluster(g) ||
                      std::find(c.reserved.begin(), c.reserved.end(), cl) != c.reserved.end();
      EXPECT_EQ(b.fat(static_cast<uint8_t>(cl)), reserved ? kFatReserved : kFatFree) << cl;
    }
    EXPECT_EQ(b.sector(g.id_start)[0], 0x00);
    EXPECT_EQ(b.sector(g.dir_start)[0], 0xFF);
    EXPECT_EQ(b.sector({1, 10, 1})[100], 0xFF);
  }
}

TEST(ImageBuilder, PlacesFilesOnTheLowestFreeClustersWithEndMarks) {
  ImageBuilder b(MediaType::k2D);
  std::vector<uint8_t> data(2049, 0x41);  // one full 2D cluster and one byte
  ASSERT_EQ(b.add_file("BIG.DAT", data), 1);
  EXPECT_EQ(b.fat(1), 2);
  // The low bits of an end mark count the sectors used in the last cluster: byte 2049 spills into
  // one sector of cluster 2.
  EXPECT_EQ(b.fat(2), 0xC1);
  EXPECT_EQ(b.sector({1, 0, 1})[0], 0x41);
  EXPECT_EQ(b.sector({1, 0, 1})[1], 0x00);  // rest of the last sector is zero
  // The start and end addresses take 4 bytes ahead of the data, so 252 + 4 fills exactly one
  // sector.
  ASSERT_EQ(b.add_file("CODE.BIN", std::vector<uint8_t>(252, 7), 0, 0xC000), 3);
  EXPECT_EQ(b.fat(3), 0xC1);
  const uint8_t* s = b.sector({1, 0, 9});
  EXPECT_EQ(get_le16(s), 0xC000);
  EXPECT_EQ(get_le16(s + 2), 0xC000 + 252);
  const uint8_t* e = b.entry(1);
  EXPECT_EQ(std::string(e, e + 9), "CODE  BIN");
  EXPECT_EQ(e[kEntryAttributeOffset], kAttrBinary);
  EXPECT_EQ(b.add_file("EMPTY", {}), 0xFF);
}

TEST(ImageBuilder, JoinsImagesAndDamagesOnDemand) {
  ImageBuilder b(MediaType::k2D);
  b.remove_track(0, 1);
  b.set_sector_data_size({0, 2, 3}, 512);
  b.set_write_protect(0x10);
  auto bytes = b.bytes();
  EXPECT_EQ(get_le32(&bytes[kTrackOffsetsOffset + 4 * 2]), 0u);
  EXPECT_EQ(bytes[kWriteProtectOffset], 0x10);
  // One of 80 tracks is gone, each 16 * 272 = 4352 bytes, and the enlarged sector adds 256. The
  // table slot checked above is 2 because cylinder 1, head 0 is track 1 * 2 + 0.
  EXPECT_EQ(bytes.size(), kImageHeaderSize + 79 * 4352u + 256);
  EXPECT_EQ(b.sector({0, 1, 1}), nullptr);
  EXPECT_EQ(join_images({bytes, bytes}).size(), 2 * bytes.size());
}

}  // namespace
}  // namespace vfimg
