/*
 * Runs CHKDSK on images crafted in memory and compares its output, the FAT and the directory with
 * what is expected. run_chkdsk calls check_disk on a mounted image, and the changed tables stay in
 * that mount, so tests that care about the disk remount first or run whole commands on one
 * MemoryHost. The fault table serves two tests, the repair itself and the comparison with the
 * read-only check. The search for a chain's head is also tested alone on hand-made usage maps.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <sstream>

#include "disk_inspect.h"
#include "fs/chain_check.h"
#include "fs/directory.h"
#include "fs/fat.h"
#include "maintenance/maintenance.h"
#include "support/mounted_image_fixture.h"

namespace vfimg::test {
namespace {

struct FileSpec {
  const char* name;
  uint8_t start;
  int first_byte = -1;  // 0 to 255: overwrite byte 0 (0x00 marks it deleted)
};

struct FatSpec {
  uint8_t cluster;
  uint8_t value;
};

// A formatted image (clusters 1 up are free on 2D) with the given directory
// entries in slots 0, 1, ... and FAT values.
ImageBuilder crafted(MediaType media, const std::vector<FileSpec>& files,
                     const std::vector<FatSpec>& fat) {
  ImageBuilder b(media);
  for (size_t i = 0; i < files.size(); ++i) {
    b.set_entry(i, files[i].name, 0x00, files[i].start);
    // Patched after set_entry, so the start cluster stays in the entry: the deleted GONE with
    // start 0xFF would be reported as a bad start if CHKDSK did not skip it.
    if (files[i].first_byte >= 0) b.entry(i)[0] = static_cast<uint8_t>(files[i].first_byte);
  }
  for (const FatSpec& f : fat) b.set_fat(f.cluster, f.value);
  return b;
}

std::string run_chkdsk(MountedImage& img, std::vector<std::string> args = {},
                       int* result = nullptr) {
  std::string out;
  args.insert(args.begin(), "CHKDSK");
  int r = img.run(check_disk, args, out);
  if (result != nullptr) *result = r;
  return out;
}

// One row of the fault table. The defaults describe a fault that is only reported: no FAT values
// to compare, no change flagged, no second run. A row with a repair fills in the last three
// fields.
struct ChkdskCase {
  std::string name;
  MediaType media;
  std::vector<FileSpec> files;
  std::vector<FatSpec> fat;
  std::string quiet;                    // whole output of CHKDSK
  std::string verbose;                  // whole output of CHKDSK /V
  std::vector<FatSpec> fat_after = {};  // FAT values the run must leave
  bool modified = false;
  // A repaired chain: the clusters the file holds afterwards, in order. The
  // next run then finds nothing to report.
  std::vector<uint8_t> chain_after = {};
};

// The clusters of the chain from `start`, in order, up to its end mark.
std::vector<uint8_t> chain_of(const FatTable& fat, uint8_t start) {
  std::vector<uint8_t> chain;
  // The size bound ends the walk on a chain that still loops, since a byte can name only 256
  // clusters. With 5 -> 6 -> 7 -> 0xC8 the result is 5, 6, 7; the end mark is not a cluster and
  // stays out.
  for (uint8_t c = start; c < kFatLinkLimit && chain.size() < 256; c = fat[c]) chain.push_back(c);
  return chain;
}

void PrintTo(const ChkdskCase& c, std::ostream* os) { *os << c.name; }

// Two tests use this fixture, so a new row in kChkdskCases is also put through the comparison with
// the read-only check.
class ChkdskFaults : public testing::TestWithParam<ChkdskCase> {};

TEST_P(ChkdskFaults, ReportsAndRepairsAsTheFaultTableSays) {
  const ChkdskCase& c = GetParam();
  for (bool verbose : {false, true}) {
    SCOPED_TRACE(verbose ? "verbose" : "quiet");
    // A new image for each mode, because the quiet pass may already have repaired the fault that
    // the verbose pass has to report.
    MountedImage img(crafted(c.media, c.files, c.fat).bytes());
    int result = 0;
    std::string out = run_chkdsk(
        img, verbose ? std::vector<std::string>{"/V"} : std::vector<std::string>{}, &result);
    EXPECT_EQ(out, verbose ? c.verbose : c.quiet);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(img.ctx.chkdsk_verbose, verbose);
    for (const FatSpec& f : c.fat_after) {
      EXPECT_EQ(img.mount.fat_table[f.cluster], f.value) << "cluster " << int(f.cluster);
    }
    EXPECT_EQ(img.mount.fat_dir_modified != 0, c.modified);
    // Rows without a repaired chain end here. For the others the remount makes the second run read
    // the tables from the disk, and a modified flag of 0 shows that it repaired nothing more.
    if (c.chain_after.empty()) continue;
    EXPECT_EQ(chain_of(img.mount.fat_table, c.files[0].start), c.chain_after);
    EXPECT_EQ(img.remount(), "");
    EXPECT_EQ(run_chkdsk(img), "Complete\n");
    EXPECT_EQ(img.mount.fat_dir_modified, 0);
  }
}

// In the rows an end mark is 0xC0 plus a count: 0xC8 passes on 2D and 0xC9 overruns, while 2HD
// accepts 0xC0 + 26. The limit for links depends on the medium too: 160 is off a 2D disk, 154 off
// a 2HD disk. Verbose output shows the chain in hexadecimal, so 160 appears as A0. A loop is cut
// at the last cluster before the repeat, as 7 gets 0xC8 in 5 -> 6 -> 7 -> 6.
const ChkdskCase kChkdskCases[] = {
    {"SoundFiles",
     MediaType::k2D,
     {{"FOO.BAS", 5}, {"BAR", 7}},
     {{5, 6}, {6, 0xC8}, {7, 0xC0}},
     "Complete\n",
     "\"FOO    BAS\"->05->06->C8\n\"BAR       \"->07->C0\nComplete\n"},
    {"IlligalStartCrustor",
     MediaType::k2D,
     {{"FOO.BAS", 0xFF}},
     {},
     "File \"FOO    BAS\" illigal start crustor\nComplete\n",
     "\"FOO    BAS\"File \"FOO    BAS\" illigal start crustor\nComplete\n"},
    {"LinkLosted",
     MediaType::k2D,
     {{"FOO.BAS", 5}},
     {{5, 6}},
     "File \"FOO    BAS\" link losted\nComplete\n",
     "\"FOO    BAS\"->05->06->FFFile \"FOO    BAS\" link losted\n\nComplete\n"},
    {"SystemAreaLinkedClaimsTheReservedCluster",
     MediaType::k2D,
     {{"FOO.BAS", 5}},
     {{5, 0}},
     "File \"FOO    BAS\" system area linked\nComplete\n",
     "\"FOO    BAS\"->05->00->FEFile \"FOO    BAS\" system area linked\n\nComplete\n"},
    {"UnknownFatMark",
     MediaType::k2D,
     {{"FOO.BAS", 5}},
     {{5, 0xE3}},
     "File \"FOO    BAS\" unknown FAT mark\nComplete\n",
     "\"FOO    BAS\"->05->E3File \"FOO    BAS\" unknown FAT mark\n\nComplete\n"},
    {"CrustorOverrun2D",
     MediaType::k2D,
     {{"FOO.BAS", 5}},
     {{5, 0xC9}},
     "File \"FOO    BAS\" crustor overrun\nComplete\n",
     "\"FOO    BAS\"->05->C9File \"FOO    BAS\" crustor overrun\n\nComplete\n"},
    {"EndMarkOfAFull2HDClusterIsSound",
     MediaType::k2HD,
     {{"FOO.BAS", 5}},
     {{5, 0xC0 + 26}},
     "Complete\n",
     "\"FOO    BAS\"->05->DA\nComplete\n"},
    {"DiskOverrun2D",
     MediaType::k2D,
     {{"FOO.BAS", 5}},
     {{5, 160}},
     "File \"FOO    BAS\" disk overrun\nComplete\n",
     "\"FOO    BAS\"->05->A0File \"FOO    BAS\" disk overrun\n\nComplete\n"},
    {"DiskOverrun2HD",
     MediaType::k2HD,
     {{"FOO.BAS", 5}},
     {{5, 154}},
     "File \"FOO    BAS\" disk overrun\nComplete\n",
     "\"FOO    BAS\"->05->9AFile \"FOO    BAS\" disk overrun\n\nComplete\n"},
    {"LastCluster2HDIsOnTheDisk",
     MediaType::k2HD,
     {{"FOO.BAS", 153}},
     {{153, 0xC1}},
     "Complete\n",
     "\"FOO    BAS\"->99->C1\nComplete\n"},
    {"CrossLinkedReportedByTheLaterFile",
     MediaType::k2D,
     {{"FIRST", 5}, {"SECOND", 7}},
     {{5, 6}, {6, 0xC1}, {7, 6}},
     "File \"SECOND    \" cross linked\nComplete\n",
     "\"FIRST     \"->05->06->C1\n\"SECOND    \"->07->06File \"SECOND    \" cross "
     "linked\n\nComplete\n"},
    {"ClaimedFreeClusterIsLinkLostedNotCrossLinked",
     MediaType::k2D,
     {{"FIRST", 5}, {"SECOND", 7}},
     {{5, 6}, {7, 6}},
     "File \"FIRST     \" link losted\nFile \"SECOND    \" link losted\nComplete\n",
     "\"FIRST     \"->05->06->FFFile \"FIRST     \" link losted\n\n"
     "\"SECOND    \"->07->06->FFFile \"SECOND    \" link losted\n\nComplete\n"},
    {"LinkLoopedCutsWhereTheChainMeetsItself",
     MediaType::k2D,
     {{"FOO.BAS", 5}},
     {{5, 6}, {6, 7}, {7, 6}},
     "File \"FOO    BAS\" link looped\nComplete\n",
     "\"FOO    BAS\"->05->06->07->06File \"FOO    BAS\" link looped\n\nComplete\n",
     {{5, 6}, {6, 7}, {7, 0xC8}},
     true,
     {5, 6, 7}},
    {"TransientMarkReadsAsVisited",
     MediaType::k2D,
     {{"FOO.BAS", 5}},
     {{5, 6}, {6, 0xF0}},
     "File \"FOO    BAS\" link looped\nComplete\n",
     "\"FOO    BAS\"->05->06File \"FOO    BAS\" link looped\n\nComplete\n",
     {{5, 6}, {6, 0xC8}},
     true,
     {5, 6}},
    {"SelfPointerCutBeforeAnyFileIsWalked",
     MediaType::k2D,
     {{"FOO.BAS", 5}},
     {{5, 8}, {8, 8}},
     "Crustor  8 point to itself\nComplete\n",
     "Crustor  8 point to itself\n\"FOO    BAS\"->05->08->C8\nComplete\n",
     {{5, 8}, {8, 0xC8}},
     true,
     {5, 8}},
    {"DeletedEntriesAreSkippedAndTheDirectoryEndsAtNeverUsed",
     MediaType::k2DD,
     {{"GONE", 0xFF, 0x00}, {"FOO.BAS", 5}, {"", 0xFF, 0xFF}, {"AFTER", 0xFF}},
     {{5, 0xC1}},
     "Complete\n",
     "\"FOO    BAS\"->05->C1\nComplete\n"},
};

INSTANTIATE_TEST_SUITE_P(Chkdsk, ChkdskFaults, testing::ValuesIn(kChkdskCases),
                         [](const auto& info) { return info.param.name; });

TEST(Chkdsk, ArgumentTextIsNotExamined) {
  auto image = crafted(MediaType::k2D, {{"FOO.BAS", 5}}, {{5, 0xC1}}).bytes();
  MountedImage with_v(image), with_x(image);
  EXPECT_EQ(run_chkdsk(with_x, {"X"}), run_chkdsk(with_v, {"/V"}));
  EXPECT_TRUE(with_x.ctx.chkdsk_verbose);
}

TEST(Chkdsk, TwoArgumentsAreRefusedWithoutAnyChange) {
  // Cluster 5 links to itself and the chain at 20 belongs to no file, so a run that was not
  // refused would alter both the FAT and the directory.
  MountedImage img(crafted(MediaType::k2D, {{"FOO.BAS", 5}}, {{5, 5}, {20, 0xC1}}).bytes());
  // Set beforehand because argc 3 would make the flag false if check_disk assigned it before
  // refusing.
  img.ctx.chkdsk_verbose = true;
  auto fat_before = img.mount.fat_table;
  auto dir_before = img.mount.directory_buffer;
  int result = -1;
  EXPECT_EQ(run_chkdsk(img, {"/V", "X"}, &result), "");
  EXPECT_EQ(result, 0);
  EXPECT_EQ(img.mount.fat_table, fat_before);
  EXPECT_EQ(img.mount.directory_buffer, dir_before);
  EXPECT_EQ(img.mount.fat_dir_modified, 0);
  EXPECT_TRUE(img.ctx.chkdsk_verbose);
}

TEST(Chkdsk, UsageMapLivesInTheScratchSector) {
  MountedImage img(crafted(MediaType::k2D, {{"FOO.BAS", 5}}, {{5, 6}, {6, 0xC1}}).bytes());
  // The fill makes sure that the map compared below was written by this run and not left over from
  // mounting.
  img.mount.sector_buffer.fill(0x5A);
  run_chkdsk(img);
  // Claimed clusters read 0xFF; the rest is the FAT as it was copied.
  FatTable expected = img.mount.fat_table;
  expected[5] = 0xFF;
  expected[6] = 0xFF;
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), img.mount.sector_buffer.begin()));
}

// The directory entry named `name` (packed form), or nullptr.
const uint8_t* entry_named(const MountState& m, const char* name) {
  // The name is written without the dot that CHKDSK prints, so "_FILE_001" finds _FILE_.001. The
  // pointer goes into the mount's directory buffer and shows that buffer's present contents.
  size_t pos = find_dir_entry(m, 0, pack_name(name));
  return pos == kNoEntry ? nullptr : &m.directory_buffer[pos];
}

TEST(ChkdskFloating, ChainBecomesAFileWithTheNextFreeName) {
  MountedImage img(
      crafted(MediaType::k2D, {{"_FILE_000", 5}}, {{5, 0xC1}, {20, 21}, {21, 0xC3}}).bytes());
  // The entry in slot 0 already holds number 000, so the conversion takes 001. Slots are 16 bytes
  // long, which puts the new entry at offset 16. The chain 20 -> 21 is reported once, since
  // converting it claims both clusters.
  EXPECT_EQ(run_chkdsk(img),
            "Crustor 20 is floating... Converted to file:\"_FILE_.001\"\nComplete\n");
  const uint8_t* e = entry_named(img.mount, "_FILE_001");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e - img.mount.directory_buffer.data(), 16);  // the first never-used slot
  EXPECT_EQ(e[kEntryAttributeOffset], 0x80);
  EXPECT_EQ(e[kEntryStartClusterOffset], 20);
  EXPECT_EQ(e[11], 0xFF);  // bytes 11-15 keep what the free slot held
  EXPECT_EQ(img.mount.fat_dir_modified, 1);
}

TEST(ChkdskFloating, CounterRunsOnAcrossChainsAndConvertedFilesAreChecked) {
  MountedImage img(
      crafted(MediaType::k2D, {}, {{10, 0xC1}, {30, 31}, {31, 0xC9}, {40, 0xC2}}).bytes());
  // A new file is walked as soon as it is made, before the search moves on, which is how the end
  // mark 0xC9 of the second one is found. The messages number clusters in decimal and the chains
  // in hexadecimal: cluster 30 is 1E.
  EXPECT_EQ(run_chkdsk(img, {"/V"}),
            "Crustor 10 is floating... Converted to file:\"_FILE_.000\"\n"
            "\"_FILE_.000\"->0A->C1\n"
            "Crustor 30 is floating... Converted to file:\"_FILE_.001\"\n"
            "\"_FILE_.001\"->1E->1F->C9File \"_FILE_.001\" crustor overrun\n\n"
            "Crustor 40 is floating... Converted to file:\"_FILE_.002\"\n"
            "\"_FILE_.002\"->28->C2\n"
            "Complete\n");
}

TEST(ChkdskFloating, StartFaultLeavesTheIntendedChainFloating) {
  MountedImage img(crafted(MediaType::k2D, {{"FOO.BAS", 0xC0}}, {{12, 0xC1}}).bytes());
  EXPECT_EQ(run_chkdsk(img),
            "File \"FOO    BAS\" illigal start crustor\n"
            "Crustor 12 is floating... Converted to file:\"_FILE_.000\"\nComplete\n");
}

TEST(ChkdskFloating, FloatingChainIntoAFileIsCrossLinked) {
  MountedImage img(crafted(MediaType::k2D, {{"FOO.BAS", 5}}, {{5, 0xC1}, {9, 5}}).bytes());
  EXPECT_EQ(run_chkdsk(img),
            "Crustor  9 is floating... Converted to file:\"_FILE_.000\"\n"
            "File \"_FILE_.000\" cross linked\nComplete\n");
}

TEST(ChkdskFloating, HeadSearchFollowsTheLowerNumberedPredecessor) {
  // 31 -> 30 and 32 -> 30: the pass meets 30 first and steps back to 31.
  MountedImage img(crafted(MediaType::k2D, {}, {{30, 0xC1}, {31, 30}, {32, 30}}).bytes());
  EXPECT_EQ(run_chkdsk(img),
            "Crustor 31 is floating... Converted to file:\"_FILE_.000\"\n"
            "Crustor 32 is floating... Converted to file:\"_FILE_.001\"\n"
            "File \"_FILE_.001\" cross linked\nComplete\n");
}

TEST(ChkdskFloating, CycleNothingEntersEndsAndIsCutLikeALoop) {
  MountedImage img(crafted(MediaType::k2D, {}, {{30, 31}, {31, 30}}).bytes());
  // No cluster of the cycle is a true head, so the search settles on 30. The walk goes 30, 31 and
  // back to 30, and the cut falls on 31, the last cluster before the repeat; the link in 30 stays.
  EXPECT_EQ(run_chkdsk(img, {"/V"}),
            "Crustor 30 is floating... Converted to file:\"_FILE_.000\"\n"
            "\"_FILE_.000\"->1E->1F->1EFile \"_FILE_.000\" link looped\n\nComplete\n");
  EXPECT_EQ(img.mount.fat_table[30], 31);
  EXPECT_EQ(img.mount.fat_table[31], 0xC8);
}

TEST(ChkdskFloating, CycleEnteredFromOutsideStartsAtTheOutsideHead) {
  // 45 -> 40 -> 30 -> 31 -> 30: stepping back from 30 meets 31 first, goes
  // round the cycle, and must leave it through 40.
  MountedImage img(crafted(MediaType::k2D, {}, {{30, 31}, {31, 30}, {40, 30}, {45, 40}}).bytes());
  EXPECT_EQ(run_chkdsk(img),
            "Crustor 45 is floating... Converted to file:\"_FILE_.000\"\n"
            "File \"_FILE_.000\" link looped\nComplete\n");
  // The cut leaves 45 -> 40 -> 30 -> 31 with an end mark in 31, so a single file holds all four
  // clusters.
  EXPECT_EQ(img.mount.fat_table[31], 0xC8);
  EXPECT_EQ(entry_named(img.mount, "_FILE_000")[kEntryStartClusterOffset], 45);
}

// A directory without a never-used slot: every entry is deleted.
ImageBuilder full_directory(const std::vector<FatSpec>& fat) {
  ImageBuilder b = crafted(MediaType::k2D, {}, fat);
  // entry(i) gives nullptr past the last slot, which ends both loops without a slot count. The
  // first byte must be 0x00 here; 0xFF would mean a never-used slot and give the conversion room.
  for (size_t i = 0; b.entry(i) != nullptr; ++i) b.set_entry(i, "OLD", 0, 0xFF);
  for (size_t i = 0; b.entry(i) != nullptr; ++i) b.entry(i)[0] = 0x00;
  return b;
}

TEST(ChkdskFloating, FullDirectoryReportsEveryClusterOfTheChain) {
  MountedImage img(full_directory({{20, 21}, {21, 0xC3}}).bytes());
  auto dir_before = img.mount.directory_buffer;
  int result = 0;
  // Deleted slots are not reused, so nothing is converted and nothing claimed. The search meets 20
  // and then 21, and from 21 it steps back to the head, so the message names 20 both times.
  EXPECT_EQ(run_chkdsk(img, {}, &result),
            "Crustor 20 is floating... Directryentry full.Can't convert to file.\n"
            "Crustor 20 is floating... Directryentry full.Can't convert to file.\n"
            "Complete\n");
  EXPECT_EQ(result, 1);
  EXPECT_EQ(img.mount.directory_buffer, dir_before);
  EXPECT_EQ(img.mount.fat_dir_modified, 0);
}

TEST(ChkdskFloating, FullDirectoryWithAFloatingCycleStillEnds) {
  MountedImage img(full_directory({{30, 31}, {31, 30}}).bytes());
  EXPECT_EQ(run_chkdsk(img),
            "Crustor 30 is floating... Directryentry full.Can't convert to file.\n"
            "Crustor 30 is floating... Directryentry full.Can't convert to file.\n"
            "Complete\n");
}

TEST(ChkdskRuns, SecondRunAfterALoopCutFindsNothing) {
  MountedImage img(crafted(MediaType::k2D, {{"FOO.BAS", 5}}, {{5, 6}, {6, 7}, {7, 6}}).bytes());
  EXPECT_EQ(run_chkdsk(img), "File \"FOO    BAS\" link looped\nComplete\n");
  EXPECT_EQ(img.remount(), "");
  EXPECT_EQ(img.mount.fat_table[7], 0xC8);  // the cut reached the DiskFile
  EXPECT_EQ(run_chkdsk(img), "Complete\n");
  EXPECT_EQ(img.mount.fat_dir_modified, 0);
}

// After the repair LOAD gives the file's own clusters and nothing of the
// file whose clusters follow them on the disk.
TEST(ChkdskRuns, LoadAfterALoopRepairGivesExactlyTheFilesClusters) {
  // A.BIN loops back from 7 to 6 and N.TXT starts in the cluster right after it, so reading too
  // far would bring in bytes of cluster 8.
  ImageBuilder b =
      crafted(MediaType::k2D, {{"A.BIN", 5}, {"N.TXT", 8}}, {{5, 6}, {6, 7}, {7, 6}, {8, 0xC8}});
  std::vector<uint8_t> expected;
  for (uint8_t c : {5, 6, 7, 8}) {
    SectorAddress a;
    cluster_to_sector(b.geometry(), c, &a);
    for (unsigned s = 0; s < b.geometry().sectors_per_cluster; ++s, ++a.record) {
      // Each sector gets its own byte: sector 3 of cluster 7 is filled with 7 * 16 + 3 = 0x73.
      // This holds while a cluster has at most 16 sectors. Cluster 8 is filled too but kept out of
      // the expected bytes.
      std::memset(b.sector(a), c * 16 + s, kSectorSize);
      if (c != 8) expected.insert(expected.end(), kSectorSize, uint8_t(c * 16 + s));
    }
  }
  MemoryHost host;
  host.files[kDisk] = b.bytes();
  EXPECT_EQ(run_on(host, {"CHKDSK"}).out, "File \"A      BIN\" link looped\nComplete\n");
  EXPECT_EQ(run_on(host, {"CHKDSK"}).out, "Complete\n");
  RunOutput load = run_on(host, {"LOAD", "A.BIN"});
  EXPECT_EQ(load.status, 0) << load.out << load.err;
  EXPECT_EQ(host.files["A.BIN"], expected);
}

TEST(ChkdskRuns, RepairsReachEveryFatCopyAndTheDirectory) {
  MountedImage img(crafted(MediaType::k2HD, {}, {{8, 8}, {20, 0xC1}}).bytes());
  run_chkdsk(img);
  img.remount();
  const DiskGeometry& g = kGeometry2HD;
  for (uint8_t k = 0; k < g.fat_copies; ++k) {
    // The copies lie in consecutive records from fat_start on. In each of them the self link of
    // cluster 8 must have become the 2HD end mark 0xC0 + 26 = 0xDA.
    SectorAddress copy = g.fat_start;
    copy.record = static_cast<uint8_t>(copy.record + k);
    std::vector<uint8_t> fat = sector_in(img.disk(), copy);
    ASSERT_EQ(fat.size(), 256u);
    EXPECT_EQ(fat[8], 0xDA) << "copy " << k + 1;
  }
  EXPECT_NE(entry_named(img.mount, "_FILE_000"), nullptr);
}

// find_chain_head on hand-made usage maps (0xFF: claimed or free).
struct HeadCase {
  std::string name;
  std::vector<FatSpec> links;
  uint8_t from;
  uint8_t head;
};

void PrintTo(const HeadCase& c, std::ostream* os) { *os << c.name; }

class ChainHead : public testing::TestWithParam<HeadCase> {};

TEST_P(ChainHead, Finds) {
  std::array<uint8_t, 256> usage;
  usage.fill(0xFF);
  for (const FatSpec& l : GetParam().links) usage[l.cluster] = l.value;
  EXPECT_EQ(find_chain_head(usage.data(), 159, GetParam().from), GetParam().head);
}

// A predecessor is a cluster whose value names the one in hand, and the search goes back until
// there is none: 4, 9, 3 in StraightChain. In EntryWithATailOfItsOwn stepping back from 31 meets
// 30 and then 31 again, so it has to leave the cycle through 80 and go on to 90. TwoCycle has no
// way in, and its lower cluster is the answer.
const HeadCase kHeadCases[] = {
    {"LoneCluster", {{7, 0xC1}}, 7, 7},
    {"StraightChain", {{3, 9}, {9, 4}, {4, 0xC1}}, 4, 3},
    {"LowerPredecessorWins", {{50, 0xC1}, {60, 50}, {55, 50}}, 50, 55},
    {"TwoCycle", {{30, 31}, {31, 30}}, 31, 30},
    {"LowEntryIsFoundByThePlainSearch", {{10, 31}, {30, 31}, {31, 30}}, 30, 10},
    {"EntryWithATailOfItsOwn", {{90, 80}, {80, 31}, {30, 31}, {31, 30}}, 31, 90},
    {"PredecessorsBeyondTheLastClusterDoNotCount", {{170, 5}, {5, 0xC1}}, 5, 5},
};

INSTANTIATE_TEST_SUITE_P(Chkdsk, ChainHead, testing::ValuesIn(kHeadCases),
                         [](const auto& info) { return info.param.name; });

TEST(ChainHead, CycleOverTheWholeDiskEnds) {
  std::array<uint8_t, 256> usage;
  usage.fill(0xFF);
  // 159 links back to 0, so each cluster has exactly one predecessor and no head exists. The
  // search has to stop by itself, and the expected answer is the lowest cluster.
  for (unsigned c = 0; c <= 159; ++c) usage[c] = static_cast<uint8_t>((c + 1) % 160);
  EXPECT_EQ(find_chain_head(usage.data(), 159, 77), 0);
}

// ---- The read-only check reads the FAT as CHKDSK does ------------------------

// One finding as "self N", "file NAME words" or "lost N".
std::set<std::string> chkdsk_findings(const std::string& out) {
  // Takes the quiet output, where a file fault begins its line; in verbose output the same text
  // follows the chain and would be missed. A set drops the order, so the two checks may report in
  // different sequence.
  std::set<std::string> found;
  std::istringstream lines(out);
  bool floating_pass = false;  // files reported from here on are CHKDSK's own conversions
  for (std::string line; std::getline(lines, line);) {
    int cluster = 0;
    if (std::sscanf(line.c_str(), "Crustor %d point to itself", &cluster) == 1) {
      found.insert("self " + std::to_string(cluster));
    } else if (std::sscanf(line.c_str(), "Crustor %d is floating", &cluster) == 1) {
      found.insert("lost " + std::to_string(cluster));
      floating_pass = true;
    } else if (line.rfind("File \"", 0) == 0 && !floating_pass) {
      // The name takes the ten characters after the opening quote, at 6 to 15; the closing quote
      // and a space follow, so the words start at 18.
      found.insert("file " + line.substr(6, 10) + " " + line.substr(18));
    }
  }
  return found;
}

std::set<std::string> read_only_findings(const std::vector<ChainProblem>& problems) {
  std::set<std::string> found;
  for (const ChainProblem& p : problems) {
    switch (p.kind) {
      case ChainProblem::Kind::kSelfLink:
        found.insert("self " + std::to_string(p.cluster));
        break;
      case ChainProblem::Kind::kLostChain:
        found.insert("lost " + std::to_string(p.cluster));
        break;
      case ChainProblem::Kind::kFileFault:
        found.insert("file " + p.name + " " + chain_fault_words(p.fault));
        break;
    }
  }
  return found;
}

// Every image of the fault table, checked read-only and then by CHKDSK:
// both find the same faults, and the read-only check changes nothing.
TEST_P(ChkdskFaults, ReadOnlyCheckFindsWhatChkdskFinds) {
  const ChkdskCase& c = GetParam();
  MountedImage img(crafted(c.media, c.files, c.fat).bytes());
  const FatTable fat_before = img.mount.fat_table;
  const auto directory_before = img.mount.directory_buffer;
  // This has to come before run_chkdsk on the same mount, because a repaired loop or self link
  // would no longer be there to find.
  std::vector<ChainProblem> problems = check_chains_read_only(img.mount);
  EXPECT_EQ(img.mount.fat_table, fat_before);
  EXPECT_EQ(img.mount.directory_buffer, directory_before);
  EXPECT_EQ(img.mount.fat_dir_modified, 0);
  EXPECT_EQ(read_only_findings(problems), chkdsk_findings(run_chkdsk(img)));
}

}  // namespace
}  // namespace vfimg::test
