/*
 * Compares the builder's output with layouts written out as plain numbers, so that an error in the
 * geometry records cannot confirm itself. One group looks at the disk through the builder's
 * accessors and the other reads raw image bytes at computed positions, for each of the three media
 * types. File placement is checked on 2D, where clusters are 2048 bytes. The damage tests confirm
 * both the intended change and its effect on the rest of the image.
 */
#include "fs/image_builder.h"

#include <gtest/gtest.h>

#include <set>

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
  const MediaCase cases[] = {
      {MediaType::k2D, 80, 16, 0x00, {0, 74, 75}},
      {MediaType::k2DD, 160, 16, 0x00, {0, 80}},
      {MediaType::k2HD, 154, 26, 0x01, {0, 70}},
  };
  for (const MediaCase& c : cases) {
    ImageBuilder b(c.media, "NAME");
    std::vector<uint8_t> bytes = b.bytes();
    // A stored sector takes 272 bytes, 16 of header and 256 of data, so a 2D disk is 688 + 80 * 16
    // * 272 = 348848 bytes.
    ASSERT_EQ(bytes.size(), kImageHeaderSize + c.tracks * c.sectors * 272u);
    EXPECT_EQ(get_le32(&bytes[kImageSizeOffset]), bytes.size());
    EXPECT_EQ(bytes[kMediaTypeOffset], static_cast<uint8_t>(c.media));
    // Reading the name as a C string works because the bytes after it are zero.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data())), "NAME");
    for (size_t t = 0; t < c.tracks; ++t) {
      uint32_t offset = get_le32(&bytes[kTrackOffsetsOffset + 4 * t]);
      // Tracks follow each other without gaps, in index order.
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
    // The counter is wider than a byte because a uint8_t could never reach 256 and the loop would
    // not end.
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
  // Cluster 0 is reserved, so the first file starts at 1. Its second cluster uses one sector,
  // hence the mark 0xC1.
  ASSERT_EQ(b.add_file("BIG.DAT", data), 1);
  EXPECT_EQ(b.fat(1), 2);
  EXPECT_EQ(b.fat(2), 0xC1);
  // On 2D clusters 0 and 1 fill head 0 of cylinder 0, so cluster 2 begins at head 1, record 1.
  EXPECT_EQ(b.sector({1, 0, 1})[0], 0x41);
  EXPECT_EQ(b.sector({1, 0, 1})[1], 0x00);  // rest of the last sector is zero
  // The 4-byte header and 252 data bytes fill one sector exactly; a count that forgot the header
  // would still give one sector, but 253 bytes would need two.
  ASSERT_EQ(b.add_file("CODE.BIN", std::vector<uint8_t>(252, 7), 0, 0xC000), 3);
  EXPECT_EQ(b.fat(3), 0xC1);
  const uint8_t* s = b.sector({1, 0, 9});
  EXPECT_EQ(get_le16(s), 0xC000);
  EXPECT_EQ(get_le16(s + 2), 0xC000 + 252);
  // BIG.DAT took slot 0. The stored name has no dot: six characters padded with spaces, then three
  // of extension.
  const uint8_t* e = b.entry(1);
  EXPECT_EQ(std::string(e, e + 9), "CODE  BIN");
  // The attribute was passed as 0; giving a load address is what sets the binary bit.
  EXPECT_EQ(e[kEntryAttributeOffset], kAttrBinary);
  EXPECT_EQ(b.add_file("EMPTY", {}), 0xFF);
}

TEST(ImageBuilder, JoinsImagesAndDamagesOnDemand) {
  ImageBuilder b(MediaType::k2D);
  b.remove_track(0, 1);
  b.set_sector_data_size({0, 2, 3}, 512);
  b.set_write_protect(0x10);
  auto bytes = b.bytes();
  // Head 0 of cylinder 1 is track index 2.
  EXPECT_EQ(get_le32(&bytes[kTrackOffsetsOffset + 4 * 2]), 0u);
  EXPECT_EQ(bytes[kWriteProtectOffset], 0x10);
  // One track of 16 * 272 = 4352 bytes is gone and one sector has grown from 256 to 512 bytes.
  EXPECT_EQ(bytes.size(), kImageHeaderSize + 79 * 4352u + 256);
  EXPECT_EQ(b.sector({0, 1, 1}), nullptr);
  EXPECT_EQ(join_images({bytes, bytes}).size(), 2 * bytes.size());
}

// ---- The formatted layout, byte by byte ----------------------------------

// The layout of each media type, written out by hand rather than derived from
// the geometry records.
struct Layout {
  const char* name;
  MediaType media;
  unsigned cylinders, sectors;
  uint8_t density;
  unsigned system_track;         // track index of the directory, ID and FAT sectors
  unsigned dir_first, dir_last;  // records
  unsigned id_record;
  unsigned fat_first;           // record of FAT copy 1; copies 2 and 3 follow
  std::set<unsigned> reserved;  // clusters on the disk marked 0xFE
  unsigned last_cluster;
};

// A system track is cylinder * 2 + head: 37 is head 1 of cylinder 18, 80 is head 0 of cylinder 40
// and 70 is head 0 of cylinder 35. On 2D that side holds clusters 37 * 2 and 37 * 2 + 1, so two
// are reserved there besides cluster 0.
const Layout kLayouts[] = {
    {"2D", MediaType::k2D, 40, 16, 0x00, 37, 1, 12, 13, 14, {0, 74, 75}, 159},
    {"2DD", MediaType::k2DD, 80, 16, 0x00, 80, 1, 12, 13, 14, {0, 80}, 159},
    {"2HD", MediaType::k2HD, 77, 26, 0x01, 70, 1, 22, 23, 24, {0, 70}, 153},
};

class FormattedImageTest : public testing::TestWithParam<Layout> {};

constexpr size_t kSector = 16 + 256;

TEST_P(FormattedImageTest, HeaderAndTrackTable) {
  const Layout& l = GetParam();
  // Nineteen letters go in, so the cut to 16 is exercised.
  std::vector<uint8_t> img = ImageBuilder(l.media, "ABCDEFGHIJKLMNOPQRS").bytes();
  size_t tracks = l.cylinders * 2;
  size_t track_bytes = l.sectors * kSector;
  ASSERT_EQ(img.size(), 688 + tracks * track_bytes);
  EXPECT_EQ(std::string(img.begin(), img.begin() + 16), "ABCDEFGHIJKLMNOP");
  for (size_t i = 16; i < 0x1A; ++i) EXPECT_EQ(img[i], 0) << "name padding at " << i;
  EXPECT_EQ(img[0x1A], 0x00);
  EXPECT_EQ(img[0x1B], static_cast<uint8_t>(l.media));
  EXPECT_EQ(get_le32(&img[0x1C]), img.size());
  // The table has 164 slots whatever the media, and 0x20 + 4 * 164 is 688, where the first track
  // starts. Slots beyond the disk's tracks must be zero.
  for (size_t i = 0; i < 164; ++i) {
    uint32_t expected = i < tracks ? static_cast<uint32_t>(688 + i * track_bytes) : 0;
    EXPECT_EQ(get_le32(&img[0x20 + 4 * i]), expected) << "track " << i;
  }
}

TEST_P(FormattedImageTest, EverySectorHeaderAndDataFill) {
  const Layout& l = GetParam();
  std::vector<uint8_t> img = ImageBuilder(l.media).bytes();
  for (size_t track = 0; track < l.cylinders * 2; ++track) {
    for (unsigned r = 1; r <= l.sectors; ++r) {
      // Records count from 1 but sectors are stored from 0, hence r - 1.
      const uint8_t* h = &img[688 + (track * l.sectors + r - 1) * kSector];
      // Two-byte fields have the low byte first, so the closing 0x00, 0x01 is a data size of 256.
      const uint8_t expected[16] = {static_cast<uint8_t>(track / 2),
                                    static_cast<uint8_t>(track % 2),
                                    static_cast<uint8_t>(r),
                                    1,
                                    static_cast<uint8_t>(l.sectors),
                                    0,
                                    l.density,
                                    0,
                                    0,
                                    0,
                                    0,
                                    0,
                                    0,
                                    0,
                                    0x00,
                                    0x01};
      ASSERT_EQ(std::vector<uint8_t>(h, h + 16), std::vector<uint8_t>(expected, expected + 16))
          << "track " << track << " record " << r;
      const uint8_t* data = h + 16;
      uint8_t fill = 0xFF;
      bool system = track == l.system_track;
      if (system && r == l.id_record) fill = 0x00;
      // The FAT copies are the last three records of the system track, so skipping from the first
      // one on leaves no other sector unchecked.
      if (system && r >= l.fat_first) continue;  // the FAT copies, below
      for (size_t i = 0; i < 256; ++i) {
        ASSERT_EQ(data[i], fill) << "track " << track << " record " << r << " byte " << i;
      }
    }
  }
}

TEST_P(FormattedImageTest, FatCopiesReserveTheSystemClustersAndAllPastTheDisk) {
  const Layout& l = GetParam();
  std::vector<uint8_t> img = ImageBuilder(l.media).bytes();
  for (unsigned copy = 0; copy < 3; ++copy) {
    // For 2D, copy 1 is sector 37 * 16 + 14 - 1 = 605 of the image; the extra 16 below steps over
    // its header.
    size_t sector = l.system_track * l.sectors + l.fat_first - 1 + copy;
    const uint8_t* fat = &img[688 + sector * kSector + 16];
    for (unsigned c = 0; c < 256; ++c) {
      bool reserved = c > l.last_cluster || l.reserved.count(c) == 1;
      ASSERT_EQ(fat[c], reserved ? 0xFE : 0xFF) << "copy " << copy + 1 << " cluster " << c;
    }
  }
}

// SAVE takes any cluster below 0xC0 whose mark is free; every one it can take
// must lie on the disk.
TEST_P(FormattedImageTest, EveryFreeClusterIsOnTheDisk) {
  const Layout& l = GetParam();
  ImageBuilder b(l.media);
  unsigned free = 0;
  for (unsigned c = 0; c < kFatLinkLimit; ++c) {
    if (b.fat(static_cast<uint8_t>(c)) != kFatFree) continue;
    ++free;
    EXPECT_TRUE(cluster_to_sector(b.geometry(), static_cast<uint8_t>(c), nullptr)) << c;
  }
  // Cluster numbers start at 0, so 2D has 160 clusters less 3 reserved, leaving 157 free.
  EXPECT_EQ(free, l.last_cluster + 1 - l.reserved.size());
}

// The layout's name becomes the test's suffix, so a failure shows its media type.
INSTANTIATE_TEST_SUITE_P(Media, FormattedImageTest, testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ImageBuilderDamage, SectorHeaderByteChangesThatByteOnly) {
  ImageBuilder clean(MediaType::k2D);
  ImageBuilder damaged(MediaType::k2D);
  damaged.set_sector_header_byte({1, 3, 5}, 0, 9);
  damaged.set_sector_header_byte({1, 3, 5}, 16, 9);  // past the header: ignored
  std::vector<uint8_t> a = clean.bytes();
  std::vector<uint8_t> b = damaged.bytes();
  ASSERT_EQ(a.size(), b.size());
  // Sector 7 * 16 + 4 = 116 puts the changed byte at 688 + 116 * 272 = 32240. Offset 0 in the
  // header is the cylinder, which was 3.
  size_t at = 688 + (7 * 16 + 4) * kSector;  // track index 7 (H1 C3), fifth sector
  for (size_t i = 0; i < a.size(); ++i) {
    if (i == at) {
      EXPECT_EQ(b[i], 9);
    } else {
      ASSERT_EQ(a[i], b[i]) << "byte " << i;
    }
  }
}

}  // namespace
}  // namespace vfimg
