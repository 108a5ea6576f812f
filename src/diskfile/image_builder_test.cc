// The formatted image, byte by byte, against the documented layout.
#include "diskfile/image_builder.h"

#include <gtest/gtest.h>

#include <set>

#include "fs/fat.h"

namespace vfimg {
namespace {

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

const Layout kLayouts[] = {
    {"2D", MediaType::k2D, 40, 16, 0x00, 37, 1, 12, 13, 14, {0, 74, 75}, 159},
    {"2DD", MediaType::k2DD, 80, 16, 0x00, 80, 1, 12, 13, 14, {0, 80}, 159},
    {"2HD", MediaType::k2HD, 77, 26, 0x01, 70, 1, 22, 23, 24, {0, 70}, 153},
};

class FormattedImageTest : public testing::TestWithParam<Layout> {};

constexpr size_t kSector = 16 + 256;

TEST_P(FormattedImageTest, HeaderAndTrackTable) {
  const Layout& l = GetParam();
  std::vector<uint8_t> img = ImageBuilder(l.media, "ABCDEFGHIJKLMNOPQRS").bytes();
  size_t tracks = l.cylinders * 2;
  size_t track_bytes = l.sectors * kSector;
  ASSERT_EQ(img.size(), 688 + tracks * track_bytes);
  EXPECT_EQ(std::string(img.begin(), img.begin() + 16), "ABCDEFGHIJKLMNOP");
  for (size_t i = 16; i < 0x1A; ++i) EXPECT_EQ(img[i], 0) << "name padding at " << i;
  EXPECT_EQ(img[0x1A], 0x00);
  EXPECT_EQ(img[0x1B], static_cast<uint8_t>(l.media));
  EXPECT_EQ(get_le32(&img[0x1C]), img.size());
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
      const uint8_t* h = &img[688 + (track * l.sectors + r - 1) * kSector];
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
  EXPECT_EQ(free, l.last_cluster + 1 - l.reserved.size());
}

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
