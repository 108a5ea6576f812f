// CHKDSK, READ, WRITE and CLEAN through the real binary: exit status, what
// reaches the DiskFile at unmount, and the host files left behind.
#include <algorithm>
#include <cstring>

#include "e2e_harness.h"
#include "fs/directory.h"
#include "fs/image_builder.h"
#include "tools/sample_image.h"

namespace vfimg::test {
namespace {

// The 256 data bytes of a sector of the first image in DiskFile bytes.
std::vector<uint8_t> sector_of(const std::vector<uint8_t>& disk, SectorAddress a) {
  // The media type must be a known one, since the geometry is used without a null check.
  const DiskGeometry* g = geometry_for_media(disk[kMediaTypeOffset]);
  // The offset table runs by cylinder, then head: with two heads, head 1 of cylinder 18 is entry
  // 18 * 2 + 1 = 37.
  size_t index = a.cylinder * (g->max_head + 1u) + a.head;
  uint32_t pos = get_le32(&disk[kTrackOffsetsOffset + 4 * index]);
  // Offset 0 means the image has no such track. The sector count is read again from each sector's
  // header as `pos` moves on.
  for (unsigned i = 0; pos != 0 && i < disk[pos + kSectorCountOffset]; ++i) {
    uint16_t size = get_le16(&disk[pos + kSectorDataSizeOffset]);
    // Matches the record number in the header, not the position, so the order of sectors on the
    // track does not matter.
    if (disk[pos + kSectorRecordOffset] == a.record) {
      return {disk.begin() + pos + kSectorHeaderSize,
              disk.begin() + pos + kSectorHeaderSize + size};
    }
    pos += kSectorHeaderSize + size;
  }
  // A missing track or record gives an empty vector; check the size before indexing into the
  // result.
  return {};
}

// A 2D image whose file FOO.BAS runs 5 -> 6 -> 7 -> 6, with cluster 8 linking
// to itself and cluster 20 floating.
std::vector<uint8_t> damaged_2d(uint8_t write_protect = 0) {
  // Slot 0 starts at cluster 5. No entry leads to 8 or 20, so both count as floating; 20 already
  // holds a chain end, while 8 must first be cut loose from itself.
  ImageBuilder b(MediaType::k2D);
  b.set_entry(0, "FOO.BAS", 0, 5);
  b.set_fat(5, 6);
  b.set_fat(6, 7);
  b.set_fat(7, 6);
  b.set_fat(8, 8);
  b.set_fat(20, 0xC2);
  // The cases wrap this function in a lambda because a default argument is not part of a
  // function's type, and a disk builder is called with no arguments.
  b.set_write_protect(write_protect);
  return b.bytes();
}

// A 2D image with one free cluster (3) and a directory A, deleted, B.
std::vector<uint8_t> one_free_cluster(uint8_t write_protect, bool free_cluster = true) {
  // Whether cluster 3 is free decides where a write-protected CLEAN fails: filling the cluster is
  // refused within the command, but with nothing to fill only the directory change remains, and
  // that is refused at unmount.
  ImageBuilder b(MediaType::k2D);
  // Covers the whole 256-byte table. The counter is wider than a byte because a uint8_t would wrap
  // to 0 and never end the loop.
  for (unsigned c = 0; c < 256; ++c) {
    if (!(free_cluster && c == 3)) b.set_fat(uint8_t(c), 0xFE);
  }
  b.set_entry(0, "A", 0, 0xFF);
  b.set_entry(1, "GONE", 0, 0xFF);
  // A zero first byte marks the slot as deleted. It must come after set_entry, which writes the
  // name over it.
  b.entry(1)[0] = 0x00;
  b.set_entry(2, "B", 0, 0xFF);
  b.set_write_protect(write_protect);
  return b.bytes();
}

// Compares the whole DiskFile, so a single changed byte anywhere fails the case.
void expect_disk_unchanged(const E2EResult& r) { EXPECT_EQ(r.disk_after, r.disk_before); }

// Shared by the writable and the protected case, since the report is the same until write-back. It
// must stay above kCases, which copies it during static initialization.
const std::string kDamagedReport =
    "Crustor  8 point to itself\n"
    "File \"FOO    BAS\" link looped\n"
    "Crustor  8 is floating... Converted to file:\"_FILE_.000\"\n"
    "Crustor 20 is floating... Converted to file:\"_FILE_.001\"\n"
    "Complete\n";

class MaintenanceE2E : public testing::TestWithParam<E2ECase> {};

TEST_P(MaintenanceE2E, Runs) { run_e2e_case(GetParam()); }

// Fields left out at the end of a case keep their defaults, so a case without a final function
// checks only the run itself and not the DiskFile.
const E2ECase kCases[] = {
    {"ChkdskSoundSample",
     build_sample_image,
     {"CHKDSK"},
     "Complete\n",
     0,
     {},
     "",
     {},
     expect_disk_unchanged},
    {"ChkdskVerboseSampleInLowerCase",
     build_sample_image,
     {"chkdsk", "/v"},
     "\"HELLO  BAS\"->01->C1\n\"GAME  *BIN\"->02->03->C4\n\"README TXT\"->04->C1\nComplete\n"},
    {"ChkdskTwoArguments",
     build_sample_image,
     {"CHKDSK", "/V", "X"},
     "\nCommand 'CHKDSK' execute error\n",
     254,
     {},
     "",
     {},
     expect_disk_unchanged},
    {"ChkdskRepairsReachEveryFatCopy",
     [] { return damaged_2d(); },
     {"CHKDSK"},
     kDamagedReport,
     0,
     {},
     "",
     {},
     [](const E2EResult& r) {
       // Records 14 to 16 hold the three FAT copies, and the repair has to reach each one.
       // Addresses are given as head, cylinder, record.
       for (uint8_t rec = 14; rec <= 16; ++rec) {
         std::vector<uint8_t> fat = sector_of(r.disk_after, {1, 18, rec});
         // Stops before the indexing below if the sector was not found.
         ASSERT_EQ(fat.size(), 256u);
         // Cluster 7 linked back to 6; ending the chain there leaves FOO.BAS with 5, 6 and 7.
         EXPECT_EQ(fat[7], 0xC8);
         EXPECT_EQ(fat[8], 0xC8);
       }
       std::vector<uint8_t> dir = sector_of(r.disk_after, {1, 18, 1});
       // Entries are 16 bytes long and slot 0 is FOO.BAS, so the rescued files take slots 1 and 2.
       // Names are stored as six plus three bytes, without the dot.
       EXPECT_EQ(std::memcmp(&dir[16], "_FILE_000", 9), 0);
       EXPECT_EQ(dir[16 + kEntryStartClusterOffset], 8);
       EXPECT_EQ(std::memcmp(&dir[32], "_FILE_001", 9), 0);
       EXPECT_EQ(dir[32 + kEntryStartClusterOffset], 20);
     }},
    {"ChkdskOnWriteProtectedImageIsRefusedAtWriteBack",
     [] { return damaged_2d(1); },
     {"CHKDSK"},
     kDamagedReport + "Write protected\n\nDiskfile unmount error\n",
     254,
     {},
     "",
     {},
     expect_disk_unchanged},
    {"ReadDirOfTheSample",
     build_sample_image,
     {"READ", "DIR", "dir.bin"},
     "Direct Access from(H:1,C:18,R: 1,crustor: 74) length( 12 sector)\n",
     0,
     {},
     "",
     {},
     [](const E2EResult& r) {
       std::vector<uint8_t> expected;
       // Twelve sectors make 3072 bytes; record 13 is the ID sector and the FAT copies follow it,
       // so neither belongs to DIR.
       for (uint8_t rec = 1; rec <= 12; ++rec) {
         std::vector<uint8_t> s = sector_of(r.disk_before, {1, 18, rec});
         expected.insert(expected.end(), s.begin(), s.end());
       }
       EXPECT_EQ(r.file("dir.bin"), expected);
       EXPECT_EQ(r.disk_after, r.disk_before);
     }},
    {"WriteCarryOutOfCylinder255IsRefused",
     build_sample_image,
     {"WRITE", "2,255", "one.bin"},
     "Direct Access from(H:2,C:255,R: 1,crustor:255) length( 16 sector)\nDisk overrun\n\n"
     "Command 'WRITE' execute error\n",
     254,
     {{"one.bin", std::vector<uint8_t>(4096, 0x55)}},
     "",
     {},
     expect_disk_unchanged},
    {"ReadMisspelledAreaLeavesTheOldFile",
     build_sample_image,
     {"READ", "DIRR", "dir.bin"},
     "Unknown position\n\nCommand 'READ' execute error\n",
     254,
     {{"dir.bin", {1, 2, 3}}},
     "",
     {},
     [](const E2EResult& r) {
       EXPECT_EQ(r.file("dir.bin"), (std::vector<uint8_t>{1, 2, 3}));
       // The two entries are the DiskFile and dir.bin; a third would be a leftover.
       EXPECT_EQ(std::distance(std::filesystem::directory_iterator(r.dir->path()),
                               std::filesystem::directory_iterator()),
                 2)
           << "no temporary file is left";
     }},
    {"ReadWithoutFileName",
     build_sample_image,
     {"READ", "DIR"},
     "\nCommand 'READ' execute error\n",
     254},
    {"WriteShortFileIntoTheIdSector",
     build_sample_image,
     {"write", "id", "id.bin"},
     "Direct Access from(H:1,C:18,R:13,crustor: 75) length(  1 sector)\n",
     0,
     {{"id.bin", std::vector<uint8_t>(100, 0x7E)}},
     "",
     {},
     [](const E2EResult& r) {
       // The file fills 100 bytes, and the other 156 must become zero instead of keeping what the
       // sector held.
       std::vector<uint8_t> expected(256, 0x00);
       std::fill_n(expected.begin(), 100, 0x7E);
       EXPECT_EQ(sector_of(r.disk_after, {1, 18, 13}), expected);
     }},
    {"WriteFromMissingFile",
     build_sample_image,
     {"WRITE", "5", "none.bin"},
     "Datafile(input) open error\n\nCommand 'WRITE' execute error\n",
     254,
     {},
     "",
     {},
     expect_disk_unchanged},
    {"CleanCompactsTheDirectory",
     [] { return one_free_cluster(0); },
     {"CLEAN", "E5"},
     "Cleaning (H:1,C: 0,R: 9,crustor:  3,   8 sector)\n",
     0,
     {},
     "",
     {},
     [](const E2EResult& r) {
       // Cluster 3 is the second half of head 1 on cylinder 0, records 9 to 16; its first and last
       // sectors stand for all eight.
       EXPECT_EQ(sector_of(r.disk_after, {1, 0, 9}), std::vector<uint8_t>(256, 0xE5));
       EXPECT_EQ(sector_of(r.disk_after, {1, 0, 16}), std::vector<uint8_t>(256, 0xE5));
       std::vector<uint8_t> dir = sector_of(r.disk_after, {1, 18, 1});
       EXPECT_EQ(dir[0], 'A');
       // B moves from slot 2 into the deleted slot 1, behind A as before.
       EXPECT_EQ(dir[16], 'B');
       // From byte 32 on, nothing may remain, not even B's old copy in slot 2.
       EXPECT_EQ(std::vector<uint8_t>(dir.begin() + 32, dir.end()),
                 std::vector<uint8_t>(256 - 32, 0xFF));
     }},
    {"CleanWriteProtectedWithAFreeCluster",
     [] { return one_free_cluster(1); },
     {"CLEAN"},
     "Cleaning (H:1,C: 0,R: 9,crustor:  3,   8 sector)\nWrite protected\n\n"
     "Diskfile write error\n\nCommand 'CLEAN' execute error\n",
     254,
     {},
     "",
     {},
     expect_disk_unchanged},
    {"CleanWriteProtectedWithoutFreeClusters",
     [] { return one_free_cluster(1, false); },
     {"CLEAN"},
     "Write protected\n\nDiskfile unmount error\n",
     254,
     {},
     "",
     {},
     expect_disk_unchanged},
    {"CleanTwoArguments",
     [] { return one_free_cluster(0); },
     {"CLEAN", "E5", "X"},
     "\nCommand 'CLEAN' execute error\n",
     254,
     {},
     "",
     {},
     expect_disk_unchanged},
};

INSTANTIATE_TEST_SUITE_P(Maintenance, MaintenanceE2E, testing::ValuesIn(kCases), E2ECaseName());

}  // namespace
}  // namespace vfimg::test
