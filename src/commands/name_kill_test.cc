// NAME, KILL and the chain freeing they share with SAVE.
#include <gtest/gtest.h>

#include "commands/file_commands.h"
#include "disk_inspect.h"

namespace vfimg {
namespace {

using test::DiskView;
using test::kDisk;
using test::pattern_bytes;
using test::run_on;

TEST(FreeChain, FreesEachClusterOnceAndLeavesWhatIsNoCluster) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint8_t, uint8_t>> marks;  // cluster, FAT value
    uint8_t start;
    std::vector<std::pair<uint8_t, uint8_t>> after;  // cluster, value expected
  };
  // The walk frees clusters until a value leads to something it may not free. From 5 -> 74 just 5
  // is freed, since 74 is reserved; from 5 -> 170 just 5, since 170 lies past the last 2D cluster.
  // Loops end with their clusters freed, and a start of 0xFF changes nothing.
  const Case cases[] = {
      {"ends at an end mark", {{5, 6}, {6, 0xC3}}, 5, {{5, 0xFF}, {6, 0xFF}}},
      {"loops back", {{5, 6}, {6, 5}}, 5, {{5, 0xFF}, {6, 0xFF}}},
      {"links to itself", {{5, 5}}, 5, {{5, 0xFF}}},
      {"no cluster", {{5, 0xC1}}, 0xFF, {{5, 0xC1}}},
      {"runs into the reserved directory cluster", {{5, 74}}, 5, {{5, 0xFF}, {74, 0xFE}}},
      {"links past the last cluster",
       {{5, 170}, {170, 7}, {7, 0xC1}},
       5,
       {{5, 0xFF}, {170, 7}, {7, 0xC1}}},
      {"ends at an unknown mark", {{5, 0xF0}}, 5, {{5, 0xFF}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FatTable fat;
    fat.fill(0xFF);
    fat[74] = kFatReserved;
    for (auto [cluster, value] : c.marks) fat[cluster] = value;
    // Copied from the marked table, so an entry not named in `after` must keep its value and
    // freeing too much fails the test.
    FatTable expected = fat;
    for (auto [cluster, value] : c.after) expected[cluster] = value;
    free_chain(fat, kGeometry2D, c.start);
    EXPECT_EQ(fat, expected);
  }
}

// Gives the same bytes for the same argument, so tests compare a run against a fresh copy. FOO's
// 3000 bytes take two clusters of 2048; NONE has no chain.
std::vector<uint8_t> four_files(uint8_t write_protect = 0) {
  ImageBuilder b(MediaType::k2D);
  b.add_file("FOO.BAS", pattern_bytes(3000));                    // clusters 1, 2
  b.add_file("KEEP.BAS", pattern_bytes(10), kAttrWriteProtect);  // 3
  b.add_file("FAR.BAS", pattern_bytes(10));                      // 4
  b.set_entry(3, "NONE", 0x00, 0xFF);
  b.set_write_protect(write_protect);
  return b.bytes();
}

TEST(Kill, DeletesLiveEntriesAndFreesTheirChains) {
  MemoryHost host;
  host.files[kDisk] = four_files();
  // FOO and FAR are already deleted when `*.*` is matched, so it finds just KEEP and NONE. KEEP's
  // refusal does not stop the walk.
  auto r = run_on(host, {"KILL", "F*.BAS", "*.*", "NOTHING"});
  EXPECT_EQ(r.out,
            "Killing \"FOO    BAS\"\n"
            "Killing \"FAR    BAS\"\n"
            "Killing \"KEEP   BAS\" Write protected\n"
            "Killing \"NONE      \"\n"
            "File not found: NOTHING\n"
            "\nCommand 'KILL' execute error\n");
  EXPECT_EQ(r.status, 254);
  DiskView v(host.files[kDisk]);
  DiskView before(four_files());
  for (size_t i : {0, 2, 3}) {
    EXPECT_EQ(v.entry(i)[0], kEntryDeleted) << i;
    // Deleting changes just the first byte; the rest of the name, the attribute and the start
    // cluster stay.
    EXPECT_TRUE(std::equal(v.entry(i) + 1, v.entry(i) + 16, before.entry(i) + 1)) << i;
  }
  FatTable expected = before.fat_table();
  // FOO held clusters 1 and 2 and FAR held 4; cluster 3 stays with the protected KEEP.
  expected[1] = expected[2] = expected[4] = kFatFree;
  EXPECT_EQ(v.fat_table(), expected);
  EXPECT_EQ(v.name_of(1), "KEEP  BAS");
  EXPECT_EQ(test::chkdsk_report(host.files[kDisk]), "Complete\n");

  r = run_on(host, {"KILL"});
  EXPECT_EQ(r.out, "\nCommand 'KILL' execute error\n");
  EXPECT_EQ(r.status, 254);
}

TEST(Name, RenamesTheFirstLiveMatch) {
  struct Case {
    std::vector<std::string> args;
    std::string expected;
    int status;
    size_t renamed;  // entry index, or 99 when nothing changes
    const char* new_name;
  };
  // Wildcards select the source but are plain characters in the new name, so "K*?" is stored as it
  // stands. A file may take its own name again, while `F*.BAS` picks FOO and then collides with
  // FAR. Matching is case-sensitive, so "foo.bas" finds nothing.
  const Case cases[] = {
      {{"F*.BAS", "BAR.TXT"}, "Filename changed\n", 0, 0, "BAR   TXT"},
      {{"KEEP.BAS", "K*?"}, "Filename changed\n", 0, 1, "K*?      "},
      {{"FAR.BAS", "FOO.BAS"},
       "File already exists\n\nCommand 'NAME' execute error\n",
       254,
       99,
       ""},
      {{"FAR.BAS", "FAR.BAS"}, "Filename changed\n", 0, 2, "FAR   BAS"},
      {{"F*.BAS", "FAR.BAS"}, "File already exists\n\nCommand 'NAME' execute error\n", 254, 99, ""},
      {{"?OO.BAS", "X"}, "Filename changed\n", 0, 0, "X        "},
      // A first byte of 0xFF would end the directory there.
      {{"FOO.BAS", "\xFFX"}, "Bad file name\n\nCommand 'NAME' execute error\n", 254, 99, ""},
      {{"foo.bas", "X"}, "File not found\n\nCommand 'NAME' execute error\n", 254, 99, ""},
      {{"FOO.BAS"}, "\nCommand 'NAME' execute error\n", 254, 99, ""},
      {{"FOO.BAS", "A", "B"}, "\nCommand 'NAME' execute error\n", 254, 99, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    MemoryHost host;
    host.files[kDisk] = four_files();
    std::vector<std::string> words{"NAME"};
    words.insert(words.end(), c.args.begin(), c.args.end());
    auto r = run_on(host, words);
    EXPECT_EQ(r.out, c.expected);
    EXPECT_EQ(r.status, c.status);
    DiskView before(four_files());
    DiskView v(host.files[kDisk]);
    for (size_t i = 0; i < 4; ++i) {
      // The value 99 equals no index here, so all four entries are then compared as unchanged.
      if (i == c.renamed) {
        EXPECT_EQ(v.name_of(i), c.new_name);
        // The bytes after the nine name columns, attribute and start cluster among them, must
        // survive a rename.
        EXPECT_TRUE(std::equal(v.entry(i) + 9, v.entry(i) + 16, before.entry(i) + 9));
      } else {
        EXPECT_TRUE(std::equal(v.entry(i), v.entry(i) + 16, before.entry(i))) << i;
      }
    }
  }
}

TEST(Name, PassesOverDeletedMatches) {
  ImageBuilder b(MediaType::k2D);
  b.add_file("OLD.BAS", pattern_bytes(10));
  b.entry(0)[0] = kEntryDeleted;
  MemoryHost host;
  host.files[kDisk] = b.bytes();
  // The `?` stands where the deleted mark is, so the pattern alone would not rule this entry out.
  auto r = run_on(host, {"NAME", "?LD.BAS", "NEW"});
  EXPECT_EQ(r.out, "File not found\n\nCommand 'NAME' execute error\n");
  EXPECT_TRUE(host.files[kDisk] == b.bytes());
}

TEST(NameKill, WriteProtectedImageKeepsTheDiskFileAndFailsAtWriteBack) {
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"NAME", "FOO.BAS", "BAR"}, {"KILL", "FOO.BAS"}}) {
    MemoryHost host;
    host.files[kDisk] = four_files(1);
    auto r = run_on(host, words);
    // Both commands change the image in memory and report success; the protection is met when it
    // is written back at unmount. So the success line comes first, and the error is the unmount
    // one rather than the command's.
    std::string line = words[0] == "NAME" ? "Filename changed\n" : "Killing \"FOO    BAS\"\n";
    EXPECT_EQ(r.out, line + "Write protected\n\nDiskfile unmount error\n");
    EXPECT_EQ(r.status, 254);
    EXPECT_TRUE(host.files[kDisk] == four_files(1));
  }
}

}  // namespace
}  // namespace vfimg
