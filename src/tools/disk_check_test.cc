// check on every kind of damage: the exact report lines.
#include "tools/disk_check.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "fs/image_builder.h"
#include "test_support.h"
#include "tools/sample_image.h"

namespace vfimg {
namespace {

using Bytes = std::vector<uint8_t>;

// Offsets of an undamaged image, written out from the layout: the header,
// then every track of 16-byte headers and 256-byte sectors in index order.
constexpr size_t kHeader = 688;
constexpr size_t kSector = 272;
constexpr size_t kImage2D = kHeader + 80 * 16 * kSector;  // 348848
// Positions count from 0 but records from 1, so record 16 of track 37 is sector_2d(37, 15) = 688 +
// 607 * 272 = 165792.
size_t sector_2d(size_t track_index, size_t position) {
  return kHeader + (track_index * 16 + position) * kSector;
}
size_t sector_2hd(size_t track_index, size_t position) {
  return kHeader + (track_index * 26 + position) * kSector;
}
// The table begins at 0x20 with four bytes per track; track 11, head 1 of cylinder 5, has its
// entry at 0x4C.
size_t table_entry(size_t track_index) { return 0x20 + 4 * track_index; }

// Spells the prefix out instead of calling format_problem, so a change to the report format makes
// the cases fail.
std::string at(size_t image, size_t offset, const std::string& text) {
  char prefix[48];
  std::snprintf(prefix, sizeof prefix, "image %zu at 0x%08zX: ", image, offset);
  return prefix + text;
}

// The damage is applied before bytes() produces the image, so the builder can lay out the tracks
// to suit it. patched instead overwrites a finished image and moves nothing.
Bytes build(MediaType media, const std::function<void(ImageBuilder&)>& damage) {
  ImageBuilder b(media);
  damage(b);
  return b.bytes();
}

// Takes the bytes by value, so kClean2D stays intact for the other cases. It overwrites four
// bytes, all of which must lie inside the image.
Bytes patched(Bytes bytes, size_t offset, uint32_t value) {
  put_le32(&bytes[offset], value);
  return bytes;
}

// The file is a function, so its bytes are made when the case runs, not when the table is set up.
// lines must match in number, order and wording; an empty list means a sound file.
struct CheckCase {
  std::string name;
  std::function<Bytes()> file;
  std::vector<std::string> lines;
};

std::vector<std::string> report(const Bytes& file) {
  std::vector<std::string> lines;
  for (const DiskProblem& p : check_disk_file(file)) lines.push_back(format_problem(p));
  return lines;
}

class CheckTest : public testing::TestWithParam<CheckCase> {};

TEST_P(CheckTest, ReportsExactly) { EXPECT_EQ(report(GetParam().file()), GetParam().lines); }

const Bytes kClean2D = ImageBuilder(MediaType::k2D).bytes();

// The offset in an expected line is that of the bytes at fault: the table entry for a misplaced
// track, the track's start for missing records, the sector's header for a bad sector.
const CheckCase kCases[] = {
    {"Clean2D", [] { return kClean2D; }, {}},
    {"Clean2DD", [] { return ImageBuilder(MediaType::k2DD).bytes(); }, {}},
    {"Clean2HD", [] { return ImageBuilder(MediaType::k2HD).bytes(); }, {}},
    {"ThreeCleanImages",
     [] {
       return join_images({kClean2D, ImageBuilder(MediaType::k2HD).bytes(),
                           ImageBuilder(MediaType::k2DD).bytes()});
     },
     {}},
    {"Sample", [] { return build_sample_image(); }, {}},
    {"FilesAndBrokenChainsAreNotContainerFaults",
     [] {
       return build(MediaType::k2D, [](ImageBuilder& b) {
         b.add_file("A.BAS", Bytes(5000, 1));
         b.set_entry(1, "B.BAS", 0, 0xFF);
         // Makes cluster 3 point to itself. No line is expected, which also requires the FAT
         // copies to stay equal after set_fat.
         b.set_fat(3, 3);
       });
     },
     {}},

    // Each kind of damage the image builder makes.
    {"MissingTrack",
     [] { return build(MediaType::k2D, [](auto& b) { b.remove_track(1, 5); }); },
     {at(1, table_entry(11), "track H:1 C: 5 is missing (table entry 0)")}},
    {"DataSize512",
     [] { return build(MediaType::k2D, [](auto& b) {
            // Sector addresses are head, cylinder, record. The track grows by 256 bytes to 4608,
            // which vfimg still loads whole, so the size is the only fault.
            b.set_sector_data_size({0, 3, 4}, 512);
          }); },
     {at(1, sector_2d(6, 3), "sector H:0 C: 3 R: 4 has 512 data bytes, not 256")}},
    {"DataSize128",
     [] { return build(MediaType::k2D, [](auto& b) {
            b.set_sector_data_size({1, 0, 16}, 128);
          }); },
     {at(1, sector_2d(1, 15), "sector H:1 C: 0 R:16 has 128 data bytes, not 256")}},
    {"TrackLongerThanVfimgLoads",
     [] {
       // The same growth on a 26-sector track gives 7328 bytes. The next track has moved along, so
       // nothing overlaps, but the track buffer stops at 7072.
       return build(MediaType::k2HD, [](auto& b) { b.set_sector_data_size({0, 10, 1}, 512); });
     },
     {at(1, sector_2hd(20, 0), "track H:0 C:10 takes 7328 bytes, vfimg reads only 7072"),
      at(1, sector_2hd(20, 0), "sector H:0 C:10 R: 1 has 512 data bytes, not 256")}},
    {"SectorCountTooHigh",
     [] { return build(MediaType::k2D, [](auto& b) { b.set_sector_count(0, 7, 17); }); },
     {at(1, sector_2d(14, 0), "track H:0 C: 7 has sector count 17, expected 16"),
      at(1, sector_2d(15, 0), "track H:0 C: 7 sector 17 of 17 runs into track H:1 C: 7")}},
    {"SectorCountTooLowOnTheLastTrack",
     [] { return build(MediaType::k2D, [](auto& b) { b.set_sector_count(1, 39, 8); }); },
     {at(1, sector_2d(79, 0), "track H:1 C:39 has sector count 8, expected 16"),
      at(1, sector_2d(79, 0), "track H:1 C:39 has no records 9-16")}},
    {"SectorCountZero",
     [] { return build(MediaType::k2DD, [](auto& b) { b.set_sector_count(0, 0, 0); }); },
     {at(1, sector_2d(0, 0), "track H:0 C: 0 has sector count 0, expected 16"),
      at(1, sector_2d(0, 0), "track H:0 C: 0 has no records 1-16")}},
    {"RecordRepeated",
     [] {
       return build(MediaType::k2D, [](auto& b) {
         // The sector renumbered to 5 comes first, so the genuine record 5 at position 4 is the
         // one called a repeat, and record 3 is left missing.
         b.set_sector_record({0, 2, 3}, 5);
         b.set_sector_record({0, 2, 7}, 9);
       });
     },
     {at(1, sector_2d(4, 4), "sector H:0 C: 2 R: 5 appears a second time"),
      at(1, sector_2d(4, 8), "sector H:0 C: 2 R: 9 appears a second time"),
      at(1, sector_2d(4, 0), "track H:0 C: 2 has no records 3, 7")}},
    {"RecordOutOfRange",
     [] {
       return build(MediaType::k2D, [](auto& b) {
         // Both records fall outside the range and are not marked as seen, so 3 and 4 also turn up
         // as missing, joined into one range.
         b.set_sector_record({1, 2, 3}, 17);
         b.set_sector_record({1, 2, 4}, 0);
       });
     },
     {at(1, sector_2d(5, 2), "track H:1 C: 2 sector 3 of 16 has record 17, outside 1 to 16"),
      at(1, sector_2d(5, 3), "track H:1 C: 2 sector 4 of 16 has record 0, outside 1 to 16"),
      at(1, sector_2d(5, 0), "track H:1 C: 2 has no records 3-4")}},
    {"CylinderAndHeadMarks",
     [] {
       return build(MediaType::k2D, [](auto& b) {
         // Byte 0 of a sector header is the cylinder and byte 1 the head. The expected lines name
         // the sector by its track's place in the table and quote the marks after it.
         b.set_sector_header_byte({0, 9, 2}, 0, 8);
         b.set_sector_header_byte({1, 9, 3}, 1, 0);
       });
     },
     {at(1, sector_2d(18, 1), "sector H:0 C: 9 R: 2 is marked head 0 cylinder 8"),
      at(1, sector_2d(19, 2), "sector H:1 C: 9 R: 3 is marked head 0 cylinder 9")}},
    {"SectorCountDiffersWithinTrack",
     [] {
       // Byte 4 is the low byte of the sector count. Only the fifth header changes, so the track's
       // own count still agrees with the geometry.
       return build(MediaType::k2D, [](auto& b) { b.set_sector_header_byte({0, 4, 5}, 4, 15); });
     },
     {at(1, sector_2d(8, 4),
         "sector H:0 C: 4 R: 5 gives sector count 15, the track's first "
         "sector 16")}},
    {"FatCopyDiffers",
     [] { return build(MediaType::k2D, [](auto& b) { b.set_fat_copy(3, 10, 0x00); }); },
     {at(1, sector_2d(37, 15) + 16, "FAT copy 3 differs from copy 1")}},
    {"UnknownMediaType",
     [] { return build(MediaType::k2D, [](auto& b) { b.set_media_byte(0x30); }); },
     {at(1, 0x1B, "unknown media type 0x30; its tracks are not checked")}},

    // Damage to the header and the track table.
    {"TrackStartsInsideTheHeader",
     [] { return patched(kClean2D, table_entry(3), 0x100); },
     {at(1, table_entry(3), "track H:1 C: 1 starts inside the header (image offset 0x100)")}},
    {"TrackStartsPastTheImage",
     [] { return patched(kClean2D, table_entry(3), kImage2D); },
     {at(1, table_entry(3), "track H:1 C: 1 starts past the image's end (image offset 0x552B0)")}},
    {"TwoTracksAtOnePlace",
     [] { return patched(kClean2D, table_entry(3), static_cast<uint32_t>(sector_2d(2, 0))); },
     {at(1, table_entry(3), "track H:1 C: 1 starts at the same place as track H:0 C: 1"),
      // vfimg loads a track up to the next table entry, here its own start.
      at(1, sector_2d(2, 0), "track H:0 C: 1 takes 4352 bytes, vfimg reads only 0")}},
    {"TracksOverlap",
     [] { return patched(kClean2D, table_entry(79), static_cast<uint32_t>(sector_2d(78, 15))); },
     {at(1, sector_2d(78, 15), "track H:0 C:39 sector 16 of 16 runs into track H:1 C:39"),
      at(1, sector_2d(78, 0), "track H:0 C:39 has no record 16"),
      at(1, sector_2d(78, 15), "sector H:1 C:39 R:16 is marked head 0 cylinder 39")}},
    {"NoRoomForASectorHeader",
     [] { return patched(kClean2D, table_entry(79), kImage2D - 8); },
     {at(1, kImage2D - 8,
         "track H:1 C:39 has no room for a sector header before the image's end")}},

    // The image sizes against the file's length.
    {"EmptyFile",
     [] { return Bytes{}; },
     {"file at 0x00000000: the file is empty: it holds no image"}},
    {"ImageSizeBelowTheHeader",
     [] { return patched(kClean2D, 0x1C, 100); },
     {at(1, 0x1C,
         "image size 100 is smaller than its 688-byte header; later images cannot be "
         "found")}},
    {"FileCutShort",
     [] {
       // The table still places the last track inside the file, but its 16th sector lacks 100
       // bytes. The walk's line on the image size comes first, then the sector that is cut, then
       // its record as missing.
       Bytes b = kClean2D;
       b.resize(b.size() - 100);
       return b;
     },
     {at(1, 0x1C, "image size 348848 runs 100 bytes past the end of the file"),
      at(1, sector_2d(79, 15), "track H:1 C:39 sector 16 of 16 runs into the end of the file"),
      at(1, sector_2d(79, 0), "track H:1 C:39 has no record 16")}},
    {"BytesAfterTheLastImage",
     [] {
       // The 100 extra bytes are taken as the start of a second image, so the fault is numbered 2
       // and not reported against the file.
       Bytes b = kClean2D;
       b.resize(b.size() + 100, 0);
       return b;
     },
     {at(2, kImage2D, "header cut short: 100 of 688 bytes before the end of the file")}},
    {"DamageInTheSecondImageIsPlacedInTheFile",
     [] {
       // Tracks are found relative to their image but reported by file offset, hence kImage2D
       // added to the table entry's place.
       return join_images({kClean2D, build(MediaType::k2D, [](auto& b) { b.remove_track(0, 0); })});
     },
     {at(2, kImage2D + table_entry(0), "track H:0 C: 0 is missing (table entry 0)")}},
};

// The case name becomes part of the test's name, so it must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Damage, CheckTest, testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

// The larger image sits in the middle, so the third offset comes out right only if the walk steps
// by each image's own size.
TEST(WalkImages, FindsEachImageWhereTheNWordDoes) {
  Bytes hd = ImageBuilder(MediaType::k2HD).bytes();
  DiskFileLayout layout = walk_images(join_images({kClean2D, hd, kClean2D}));
  ASSERT_EQ(layout.images.size(), 3u);
  EXPECT_TRUE(layout.problems.empty());
  EXPECT_EQ(layout.images[1].offset, kImage2D);
  EXPECT_EQ(layout.images[2].offset, kImage2D + hd.size());
  EXPECT_EQ(layout.images[2].image_size, kImage2D);
  for (const ImageSpan& s : layout.images) EXPECT_TRUE(s.size_sound);
}

// An image size of 0 gives no way to the next image, so the second one, though whole, is not
// listed. The first still counts as having a whole header.
TEST(WalkImages, StopsAtAnImageItCannotStepOver) {
  Bytes file = join_images({patched(kClean2D, 0x1C, 0), kClean2D});
  DiskFileLayout layout = walk_images(file);
  ASSERT_EQ(layout.images.size(), 1u);
  EXPECT_TRUE(layout.images[0].header_whole);
  EXPECT_FALSE(layout.images[0].size_sound);
  EXPECT_EQ(layout.problems.size(), 1u);
}

// Compares the sample file in the source tree byte for byte with the builder's output, so a change
// to either one alone fails here.
TEST(BundledSample, IsTheOneTheSampleBuilderMakes) {
  Bytes committed = test::read_file(std::string(VFIMG_SOURCE_DIR) + "/samples/sample.d88");
  EXPECT_EQ(committed, build_sample_image()) << "rebuild it with build-test/make-sample";
}

}  // namespace
}  // namespace vfimg
