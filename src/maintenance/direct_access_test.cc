/*
 * Runs direct_access for READ and WRITE on disk images in memory and checks the printed text, the
 * host files, the disk sectors and the handles left open. The sectors of a stamped() image carry
 * their own addresses, so a host file shows which sectors were moved and in what order. Two tables
 * drive the parameterised tests, one of runs that succeed and one of mostly refusals and failures.
 * The other tests make a chosen host call fail with fail_call(), or write sectors and read them
 * back. The call numbers follow the order in which direct_access uses the host, so a change to
 * that order means renumbering them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "fs/fat.h"
#include "maintenance/maintenance.h"
#include "support/mounted_image_fixture.h"

namespace vfimg::test {
namespace {

// The four stamp bytes take 252 to 255, the end of a 256-byte sector.
constexpr size_t kStampOffset = 252;  // bytes no FAT or directory reading looks at

// Marks every sector with its own address (H, C, R, 0xA5) in its last four
// bytes, so a transferred sector tells where it came from. The FAT copies then
// differ, which mount reports and which nothing here minds.
ImageBuilder stamped(MediaType media) {
  ImageBuilder b(media);
  const DiskGeometry& g = b.geometry();
  for (unsigned c = 0; c <= g.max_cylinder; ++c) {
    for (unsigned h = 0; h <= g.max_head; ++h) {
      for (unsigned r = 1; r <= g.sectors_per_track; ++r) {
        // Heads and cylinders count from 0, records from 1.
        uint8_t* s = b.sector({uint8_t(h), uint8_t(c), uint8_t(r)});
        uint8_t stamp[4] = {uint8_t(h), uint8_t(c), uint8_t(r), 0xA5};
        std::memcpy(s + kStampOffset, stamp, 4);
      }
    }
  }
  return b;
}

SectorAddress stamp_of(const uint8_t* sector) {
  // ASSERT_EQ cannot be used in a function that returns a value, so a missing marker is reported
  // and the bytes are returned all the same.
  EXPECT_EQ(sector[kStampOffset + 3], 0xA5);
  return {sector[kStampOffset], sector[kStampOffset + 1], sector[kStampOffset + 2]};
}

// The address after `a` in disk order: records, then heads, then cylinders.
SectorAddress following(const DiskGeometry& g, SectorAddress a) {
  // Worked out without next_sector(), so the expected order does not rest on the function that the
  // transfer itself uses. On 2D, 0,0,16 is followed by 1,0,1, and 1,0,16 by 0,1,1. The end of the
  // disk is not checked here; the caller must not step past it.
  if (a.record < g.sectors_per_track) return {a.head, a.cylinder, uint8_t(a.record + 1)};
  if (a.head < g.max_head) return {uint8_t(a.head + 1), a.cylinder, 1};
  return {0, uint8_t(a.cylinder + 1), 1};
}

std::string show(SectorAddress a) {
  // Comparing addresses as text makes a failed check print them readably, such as "1,3,5".
  // to_string takes the bytes as numbers, not as characters.
  return std::to_string(a.head) + "," + std::to_string(a.cylinder) + "," + std::to_string(a.record);
}

std::vector<uint8_t> pattern_bytes(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  // The i / 256 term tells sectors apart: i * 7 alone repeats every 256 bytes. With seed 3, byte 0
  // is 3 and byte 256 is 4.
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7 + i / 256);
  return v;
}

// One READ that must succeed. The printed start and the first sector moved are kept apart because
// they can differ: "0,0,17" on 2D prints R:17, but the carry before the transfer makes 1,0,1 the
// first sector.
struct AreaCase {
  MediaType media;
  std::string pos;
  std::string line;  // the Direct Access line's text inside "from(...)"
  unsigned count;
  SectorAddress first;
  SectorAddress last;
};

std::string media_name(MediaType m) {
  return m == MediaType::k2D ? "2D" : m == MediaType::k2DD ? "2DD" : "2HD";
}

// GoogleTest finds this through the argument's namespace and uses it to describe a failing case;
// without it the struct would be shown as raw bytes.
void PrintTo(const AreaCase& c, std::ostream* os) { *os << media_name(c.media) << " " << c.pos; }

class ReadArea : public testing::TestWithParam<AreaCase> {};

TEST_P(ReadArea, TransfersTheRunInDiskOrder) {
  const AreaCase& c = GetParam();
  ImageBuilder image = stamped(c.media);
  MountedImage img(image.bytes());
  std::string out;
  EXPECT_EQ(img.run(direct_access, {"READ", c.pos, "out.bin"}, out), 1);
  char count[8];
  // The same width of three as in the Direct Access line, so 8 becomes "  8" and 125 stays "125".
  std::snprintf(count, sizeof count, "%3u", c.count);
  EXPECT_EQ(out, "Direct Access from(" + c.line + ") length(" + count + " sector)\n");
  const std::vector<uint8_t>& file = img.memory.files["out.bin"];
  // Has to stop the test on a mismatch, because the loop below reads c.count sectors straight from
  // the file's data.
  ASSERT_EQ(file.size(), c.count * kSectorSize);
  const DiskGeometry& g = image.geometry();
  SectorAddress expected = c.first;
  for (unsigned i = 0; i < c.count; ++i) {
    const uint8_t* got = file.data() + i * kSectorSize;
    ASSERT_EQ(show(stamp_of(got)), show(expected)) << "sector " << i;
    // The stamp covers just four bytes; this compares the rest of the sector too.
    ASSERT_EQ(0, std::memcmp(got, image.sector(expected), kSectorSize)) << "sector " << i;
    // No step after the final sector, so `expected` ends on the run's last address and can be
    // compared with c.last. A run that reaches the end of the disk, such as cluster 159 on 2D, has
    // no following address.
    if (i + 1 < c.count) expected = following(g, expected);
  }
  EXPECT_EQ(show(expected), show(c.last));
  EXPECT_EQ(img.stray_handles(), 0);
  EXPECT_EQ(img.mount.fat_dir_modified, 0);
}

// The DC row on 2D shows how a run crosses tracks: from record 3 it takes 14 sectors of the first
// track, then 6 full tracks of 16, then 15 more, which makes 125 and ends at 1,3,15. Keywords are
// accepted in lower case, "012" is read as decimal 12, and a fourth number is ignored. SYS covers
// one cluster because the built FAT starts with one reserved mark. The cluster is printed as 255
// when the record lies past the end of the track.
const AreaCase kAreaCases[] = {
    {MediaType::k2D, "IPL", "H:0,C: 0,R: 1,crustor:  0", 2, {0, 0, 1}, {0, 0, 2}},
    {MediaType::k2D, "SYS", "H:0,C: 0,R: 1,crustor:  0", 8, {0, 0, 1}, {0, 0, 8}},
    {MediaType::k2D, "DC", "H:0,C: 0,R: 3,crustor:  0", 125, {0, 0, 3}, {1, 3, 15}},
    {MediaType::k2D, "DIR", "H:1,C:18,R: 1,crustor: 74", 12, {1, 18, 1}, {1, 18, 12}},
    {MediaType::k2D, "ID", "H:1,C:18,R:13,crustor: 75", 1, {1, 18, 13}, {1, 18, 13}},
    {MediaType::k2D, "FAT", "H:1,C:18,R:14,crustor: 75", 3, {1, 18, 14}, {1, 18, 16}},
    {MediaType::k2D, "5", "H:0,C: 1,R: 9,crustor:  5", 8, {0, 1, 9}, {0, 1, 16}},
    {MediaType::k2D, "159", "H:1,C:39,R: 9,crustor:159", 8, {1, 39, 9}, {1, 39, 16}},
    {MediaType::k2D, "012", "H:0,C: 3,R: 1,crustor: 12", 8, {0, 3, 1}, {0, 3, 8}},
    {MediaType::k2D, "dir", "H:1,C:18,R: 1,crustor: 74", 12, {1, 18, 1}, {1, 18, 12}},
    {MediaType::k2D, "1,3", "H:1,C: 3,R: 1,crustor: 14", 16, {1, 3, 1}, {1, 3, 16}},
    {MediaType::k2D, "1,3,5", "H:1,C: 3,R: 5,crustor: 14", 1, {1, 3, 5}, {1, 3, 5}},
    {MediaType::k2D, "1,3,5,9", "H:1,C: 3,R: 5,crustor: 14", 1, {1, 3, 5}, {1, 3, 5}},
    // The carry before each sector: one step only, whatever the record.
    {MediaType::k2D, "0,0,17", "H:0,C: 0,R:17,crustor:255", 1, {1, 0, 1}, {1, 0, 1}},
    {MediaType::k2D, "0,0,40", "H:0,C: 0,R:40,crustor:255", 1, {1, 0, 1}, {1, 0, 1}},
    {MediaType::k2D, "1,7,17", "H:1,C: 7,R:17,crustor:255", 1, {0, 8, 1}, {0, 8, 1}},
    {MediaType::k2DD, "IPL", "H:0,C: 0,R: 1,crustor:  0", 2, {0, 0, 1}, {0, 0, 2}},
    {MediaType::k2DD, "SYS", "H:0,C: 0,R: 1,crustor:  0", 16, {0, 0, 1}, {0, 0, 16}},
    {MediaType::k2DD, "DC", "H:0,C: 0,R: 3,crustor:  0", 285, {0, 0, 3}, {1, 8, 15}},
    {MediaType::k2DD, "DIR", "H:0,C:40,R: 1,crustor: 80", 12, {0, 40, 1}, {0, 40, 12}},
    {MediaType::k2DD, "ID", "H:0,C:40,R:13,crustor: 80", 1, {0, 40, 13}, {0, 40, 13}},
    {MediaType::k2DD, "FAT", "H:0,C:40,R:14,crustor: 80", 3, {0, 40, 14}, {0, 40, 16}},
    {MediaType::k2DD, "5", "H:1,C: 2,R: 1,crustor:  5", 16, {1, 2, 1}, {1, 2, 16}},
    {MediaType::k2DD, "0,79", "H:0,C:79,R: 1,crustor:158", 16, {0, 79, 1}, {0, 79, 16}},
    {MediaType::k2HD, "IPL", "H:0,C: 0,R: 1,crustor:  0", 4, {0, 0, 1}, {0, 0, 4}},
    {MediaType::k2HD, "SYS", "H:0,C: 0,R: 1,crustor:  0", 26, {0, 0, 1}, {0, 0, 26}},
    {MediaType::k2HD, "DC", "H:0,C: 1,R: 1,crustor:  2", 104, {0, 1, 1}, {1, 2, 26}},
    {MediaType::k2HD, "DIR", "H:0,C:35,R: 1,crustor: 70", 22, {0, 35, 1}, {0, 35, 22}},
    {MediaType::k2HD, "ID", "H:0,C:35,R:23,crustor: 70", 1, {0, 35, 23}, {0, 35, 23}},
    {MediaType::k2HD, "Fat", "H:0,C:35,R:24,crustor: 70", 3, {0, 35, 24}, {0, 35, 26}},
    {MediaType::k2HD, "153", "H:1,C:76,R: 1,crustor:153", 26, {1, 76, 1}, {1, 76, 26}},
    {MediaType::k2HD, "1,2,26", "H:1,C: 2,R:26,crustor:  5", 1, {1, 2, 26}, {1, 2, 26}},
};

INSTANTIATE_TEST_SUITE_P(DirectAccess, ReadArea, testing::ValuesIn(kAreaCases));

TEST(DirectAccess, IdSectorIsJustBeforeTheFirstFatCopy) {
  for (MediaType media : {MediaType::k2D, MediaType::k2DD, MediaType::k2HD}) {
    MountedImage img(stamped(media).bytes());
    std::string out;
    img.run(direct_access, {"READ", "ID", "id.bin"}, out);
    img.run(direct_access, {"READ", "FAT", "fat.bin"}, out);
    SectorAddress id = stamp_of(img.memory.files["id.bin"].data());
    SectorAddress fat = stamp_of(img.memory.files["fat.bin"].data());
    // Taking one from the record is enough because both areas lie on the same track: on 2D the ID
    // is record 13 and the first FAT copy record 14.
    EXPECT_EQ(show({fat.head, fat.cylinder, uint8_t(fat.record - 1)}), show(id))
        << media_name(media);
  }
}

// Failures of pos and of the transfer, for READ and WRITE alike.
struct FailureCase {
  // Also the last part of the test's name, so it must be unique and made of letters and digits.
  std::string name;
  MediaType media;
  std::string command;
  std::string pos;
  // The complete expected output, compared exactly.
  std::string out;
  // 0 fits nearly all rows; the runs of length zero set it to 1.
  int result = 0;
  size_t host_bytes = 0;  // READ that succeeds: bytes the host file holds afterwards
  // Changes the image before it is mounted; null leaves it as stamped.
  std::function<void(ImageBuilder&)> damage = nullptr;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class DirectAccessFailure : public testing::TestWithParam<FailureCase> {};

// WRITE keeps the sectors it moved before the failure; a failed READ leaves
// no host file behind.
TEST_P(DirectAccessFailure, ReportsAndCloses) {
  const FailureCase& c = GetParam();
  ImageBuilder image = stamped(c.media);
  // Must come before the mount, which is given the image's bytes as they are at that moment.
  if (c.damage) c.damage(image);
  MountedImage img(image.bytes());
  // Sixteen sectors of data, so no WRITE row stops because its host file ran out. The file is
  // there for READ rows as well, which is why two files are expected after a failed READ.
  img.memory.files["in.bin"] = pattern_bytes(4096, 3);
  bool writing = c.command == "WRITE";
  std::string out;
  EXPECT_EQ(img.run(direct_access, {c.command, c.pos, writing ? "in.bin" : "out.bin"}, out),
            c.result);
  EXPECT_EQ(out, c.out);
  if (!writing && c.result == 1) {
    // The presence check comes first: operator[] would add an empty out.bin, and a missing file
    // would then pass for one of 0 bytes.
    ASSERT_TRUE(img.memory.files.count("out.bin"));
    EXPECT_EQ(img.memory.files["out.bin"].size(), c.host_bytes);
  }
  if (!writing && c.result == 0) {
    EXPECT_EQ(img.memory.files.size(), 2u) << "only the DiskFile and in.bin";
  }
  EXPECT_EQ(img.stray_handles(), 0);
  EXPECT_TRUE(img.memory.misuse.empty());
  if (writing) {
    // Nothing of the refused or failed runs below reaches the disk file.
    std::vector<uint8_t> before = img.disk();
    img.remount();
    EXPECT_EQ(img.disk(), before);
  }
}

const std::string kOverrun = "Disk overrun\n";
const std::string kUnknown = "Unknown position\n";

// The output shows where a run stopped. A position refused while it is parsed prints only the
// reason: "256,0" does not fit 8 bits, and cluster 160 is past 159, the last on 2D. One that
// parses prints the Direct Access line first and fails in the transfer: "0,45" fits 8 bits but
// lies beyond cylinder 39, and "1,39,17" has no next track to carry to. With the first FAT byte
// not reserved, SYS has no sectors, so the command succeeds and READ leaves an empty file.
const FailureCase kFailureCases[] = {
    {"Cluster160On2D", MediaType::k2D, "READ", "160", kOverrun},
    {"Cluster160On2DD", MediaType::k2DD, "READ", "160", kOverrun},
    {"Cluster154On2HD", MediaType::k2HD, "READ", "154", kOverrun},
    {"Cluster300", MediaType::k2D, "READ", "300", kOverrun},
    {"NegativeCluster", MediaType::k2D, "WRITE", "-1", kOverrun},
    {"HeadAbove255", MediaType::k2D, "READ", "256,0", kOverrun},
    {"CylinderAbove255", MediaType::k2D, "WRITE", "0,256", kOverrun},
    {"RecordAbove255", MediaType::k2D, "READ", "0,0,256", kOverrun},
    {"TrackBeyondTheLastCylinder", MediaType::k2D, "READ", "0,45",
     "Direct Access from(H:0,C:45,R: 1,crustor:255) length( 16 sector)\n" + kOverrun},
    {"CarryOffTheDisk", MediaType::k2D, "WRITE", "1,39,17",
     "Direct Access from(H:1,C:39,R:17,crustor:255) length(  1 sector)\n" + kOverrun},
    {"RecordZero", MediaType::k2D, "READ", "0,0,0",
     "Direct Access from(H:0,C: 0,R: 0,crustor:  0) length(  1 sector)\nDiskfile read error\n"},
    {"MisspelledKeyword", MediaType::k2D, "READ", "DIRR", kUnknown},
    {"MisspelledKeywordWrite", MediaType::k2D, "WRITE", "IPLL", kUnknown},
    {"EmptyPos", MediaType::k2D, "WRITE", "", kUnknown},
    {"LetterBeforeDigits", MediaType::k2D, "READ", "X5", kUnknown},
    {"EmptyHead", MediaType::k2D, "READ", ",5", kUnknown},
    {"EmptyCylinder", MediaType::k2D, "WRITE", "0,,3", kUnknown},
    {"EmptyCylinderOfATrack", MediaType::k2D, "READ", "1,", kUnknown},
    {"EmptyRecord", MediaType::k2D, "WRITE", "0,1,", kUnknown},
    {"LetterAsCylinder", MediaType::k2D, "READ", "0,A", kUnknown},
    {"SysWithoutReservedStart", MediaType::k2D, "READ", "SYS",
     "Direct Access from(H:0,C: 0,R: 1,crustor:  0) length(  0 sector)\n", 1, 0,
     [](ImageBuilder& b) { b.set_fat(0, 0xFF); }},
    {"SysWithoutReservedStartWrite", MediaType::k2D, "WRITE", "SYS",
     "Direct Access from(H:0,C: 0,R: 1,crustor:  0) length(  0 sector)\n", 1, 0,
     [](ImageBuilder& b) { b.set_fat(0, 0xFF); }},
    {"MissingTrackMidRun", MediaType::k2D, "READ", "DC",
     "Direct Access from(H:0,C: 0,R: 3,crustor:  0) length(125 sector)\nDiskfile read error\n", 0,
     0, [](ImageBuilder& b) { b.remove_track(1, 0); }},
    {"OversizedSector", MediaType::k2D, "READ", "0,1",
     "Direct Access from(H:0,C: 1,R: 1,crustor:  4) length( 16 sector)\n"
     "Illigal sector size H:0 C: 1 R: 3\nDiskfile read error\n",
     0, 0,
     [](ImageBuilder& b) {
       // 512 bytes instead of the 256 of kSectorSize. The read of the whole track fails, and the
       // message names record 3.
       b.set_sector_data_size({0, 1, 3}, 512);
     }},
    {"WriteToMissingTrack", MediaType::k2D, "WRITE", "2",
     "Direct Access from(H:1,C: 0,R: 1,crustor:  2) length(  8 sector)\nDiskfile write error\n", 0,
     0, [](ImageBuilder& b) { b.remove_track(1, 0); }},
    {"WriteProtected", MediaType::k2HD, "WRITE", "DIR",
     "Direct Access from(H:0,C:35,R: 1,crustor: 70) length( 22 sector)\n"
     "Write protected\n\nDiskfile write error\n",
     0, 0, [](ImageBuilder& b) { b.set_write_protect(0x10); }},
};

// The generator puts the row's name in place of an index, so a failing row can be picked out and
// run by its name.
INSTANTIATE_TEST_SUITE_P(DirectAccess, DirectAccessFailure, testing::ValuesIn(kFailureCases),
                         [](const auto& info) { return info.param.name; });

TEST(DirectAccess, WrongArgumentCountDoesNothing) {
  MountedImage img(stamped(MediaType::k2D).bytes());
  // The command word counts as an argument, so three words are needed; the lists here have two,
  // four and one.
  for (std::vector<std::string> words :
       {std::vector<std::string>{"READ", "DIR"}, {"WRITE", "DIR", "in.bin", "extra"}, {"READ"}}) {
    std::string out;
    // The call count is taken before each run to show that a refusal comes before the host is used
    // at all, even to open a file.
    size_t calls = img.memory.file_calls.size();
    EXPECT_EQ(img.run(direct_access, words, out), 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(img.memory.file_calls.size(), calls);
  }
}

TEST(DirectAccess, HostFileOpenFailures) {
  MountedImage img(stamped(MediaType::k2D).bytes());
  std::string out;
  // The host file is opened before pos is looked at, for WRITE and READ alike, so a failed open
  // prints no Direct Access line.
  EXPECT_EQ(img.run(direct_access, {"WRITE", "DIR", "missing.bin"}, out), 0);
  EXPECT_EQ(out, "Datafile(input) open error\n");
  img.fail_call(2, Fault::kError);  // 1 looks at out.bin, 2 creates its temporary
  EXPECT_EQ(img.run(direct_access, {"READ", "DIR", "out.bin"}, out), 0);
  EXPECT_EQ(out, "Datafile(output) open error\n");
  EXPECT_EQ(img.memory.files.count("out.bin"), 0u);
  EXPECT_EQ(img.stray_handles(), 0);
}

// Host calls of READ ID/FAT on a 2D image, whose system track mount left
// cached: 1 looks at the output file, 2 creates its temporary, then one write
// per sector. The old output file stays as it was.
TEST(DirectAccess, HostWriteThatStoresNothingStopsTheRead) {
  // write_host_sector() gives up on a count of zero as well as on a negative one; going on after
  // zero could repeat the same write without end.
  for (Fault fault : {Fault::kNothing, Fault::kError}) {
    MountedImage img(stamped(MediaType::k2D).bytes());
    img.memory.files["out.bin"] = pattern_bytes(3, 1);
    // Call 3 writes the first sector and call 4 the second, so the temporary file already holds
    // data when the run stops.
    img.fail_call(4, fault);
    std::string out;
    EXPECT_EQ(img.run(direct_access, {"READ", "FAT", "out.bin"}, out), 0);
    EXPECT_EQ(out,
              "Direct Access from(H:1,C:18,R:14,crustor: 75) length(  3 sector)\n"
              "Datafile output error\n");
    // The temporary file replaces out.bin only on commit(), which a failed transfer never reaches.
    EXPECT_EQ(img.memory.files["out.bin"], pattern_bytes(3, 1));
    EXPECT_EQ(img.memory.files.size(), 2u) << "no temporary file is left";
    EXPECT_EQ(img.stray_handles(), 0);
  }
}

TEST(DirectAccess, ShortHostTransfersAreCompleted) {
  ImageBuilder image = stamped(MediaType::k2D);
  MountedImage img(image.bytes());
  std::string out;
  // Call 3 is the first write of the ID sector. After a short count, write_host_sector() goes on
  // from the byte where it stopped, so the file must still hold the full sector.
  img.fail_call(3, Fault::kShort);
  EXPECT_EQ(img.run(direct_access, {"READ", "ID", "out.bin"}, out), 1);
  std::vector<uint8_t> id(image.sector({1, 18, 13}), image.sector({1, 18, 13}) + kSectorSize);
  EXPECT_EQ(img.memory.files["out.bin"], id);

  img.memory.files["in.bin"] = pattern_bytes(kSectorSize, 9);
  // For WRITE, call 1 opens in.bin and call 2 is the first read. read_host_sector() has to keep
  // reading up to 256 bytes; if it took the short piece as the end of the file, the rest of the
  // sector would be zeros.
  img.fail_call(2, Fault::kShort);
  EXPECT_EQ(img.run(direct_access, {"WRITE", "ID", "in.bin"}, out), 1);
  EXPECT_EQ(img.run(direct_access, {"READ", "ID", "back.bin"}, out), 1);
  EXPECT_EQ(img.memory.files["back.bin"], img.memory.files["in.bin"]);
}

TEST(DirectAccess, HostReadErrorStopsTheWrite) {
  MountedImage img(stamped(MediaType::k2D).bytes());
  img.memory.files["in.bin"] = pattern_bytes(1024, 1);
  // Call 2 is the first read of in.bin, so the error comes after the Direct Access line but before
  // any sector is written.
  img.fail_call(2, Fault::kError);
  std::string out;
  EXPECT_EQ(img.run(direct_access, {"WRITE", "ID", "in.bin"}, out), 0);
  EXPECT_EQ(out,
            "Direct Access from(H:1,C:18,R:13,crustor: 75) length(  1 sector)\n"
            "Datafile input error\n");
  EXPECT_EQ(img.stray_handles(), 0);
}

TEST(DirectAccessWrite, RoundTripOfEveryAreaReachesTheDiskFile) {
  for (MediaType media : {MediaType::k2D, MediaType::k2DD, MediaType::k2HD}) {
    for (const char* pos : {"IPL", "DC", "DIR", "ID", "7", "1,5", "0,2,9"}) {
      SCOPED_TRACE(media_name(media) + " " + pos);
      MountedImage img(stamped(media).bytes());
      std::string out;
      ASSERT_EQ(img.run(direct_access, {"READ", pos, "size.bin"}, out), 1);
      // Measuring the area with a READ first makes in.bin exactly as long as the run on each
      // medium. A shorter file would end in "Datafile input error".
      size_t n = img.memory.files["size.bin"].size();
      img.memory.files["in.bin"] = pattern_bytes(n, 0x40);
      // WRITE goes to the sectors only. Even for DIR, the directory buffer and its modified flag
      // have to stay as they were.
      auto dir_before = img.mount.directory_buffer;
      ASSERT_EQ(img.run(direct_access, {"WRITE", pos, "in.bin"}, out), 1);
      ASSERT_EQ(img.run(direct_access, {"READ", pos, "back.bin"}, out), 1);
      EXPECT_EQ(img.memory.files["back.bin"], img.memory.files["in.bin"]);
      EXPECT_EQ(img.mount.fat_dir_modified, 0);
      EXPECT_EQ(img.mount.directory_buffer, dir_before);
      // Remounted from the disk file, the sectors still read back the same.
      img.remount();
      ASSERT_EQ(img.run(direct_access, {"READ", pos, "disk.bin"}, out), 1);
      EXPECT_EQ(img.memory.files["disk.bin"], img.memory.files["in.bin"]);
    }
  }
}

TEST(DirectAccessWrite, ShortLastPieceIsPaddedWithZeros) {
  ImageBuilder image = stamped(MediaType::k2D);
  MountedImage img(image.bytes());
  std::string out;
  // The leftover 0xAA bytes would show up in the second sector if its tail were not cleared.
  img.mount.sector_buffer.fill(0xAA);  // what an earlier command may have left
  // 300 bytes make one full sector and 44 bytes of a second, which is padded with 212 zeros. The
  // third of the eight sectors finds no data, so the command returns 0, but the first two stay
  // written.
  std::vector<uint8_t> data = pattern_bytes(300, 0x11);
  img.memory.files["in.bin"] = data;
  EXPECT_EQ(img.run(direct_access, {"WRITE", "5", "in.bin"}, out), 0);
  EXPECT_EQ(out,
            "Direct Access from(H:0,C: 1,R: 9,crustor:  5) length(  8 sector)\n"
            "Datafile input error\n");
  img.remount();
  std::vector<uint8_t> second(data.begin() + 256, data.end());
  second.resize(kSectorSize, 0x00);
  EXPECT_EQ(sector_in(img.disk(), {0, 1, 9}),
            std::vector<uint8_t>(data.begin(), data.begin() + 256));
  EXPECT_EQ(sector_in(img.disk(), {0, 1, 10}), second);
  // The third sector has to keep its stamped contents: the data ran out before anything was
  // written to it.
  std::vector<uint8_t> third(image.sector({0, 1, 11}), image.sector({0, 1, 11}) + kSectorSize);
  EXPECT_EQ(sector_in(img.disk(), {0, 1, 11}), third);
}

TEST(DirectAccessWrite, FatFromTwoSectorsLeavesTheThirdCopy) {
  for (MediaType media : {MediaType::k2D, MediaType::k2DD, MediaType::k2HD}) {
    SCOPED_TRACE(media_name(media));
    ImageBuilder image = stamped(media);
    MountedImage img(image.bytes());
    // Two sectors of data for the three FAT copies, so the run stops at the third.
    img.memory.files["in.bin"] = pattern_bytes(512, 0x20);
    std::string out;
    EXPECT_EQ(img.run(direct_access, {"WRITE", "FAT", "in.bin"}, out), 0);
    EXPECT_TRUE(out.ends_with(") length(  3 sector)\nDatafile input error\n")) << out;
    img.remount();
    SectorAddress copy = image.geometry().fat_start;
    EXPECT_EQ(sector_in(img.disk(), copy), pattern_bytes(256, 0x20));
    // Stepping the record is enough, since the three copies sit side by side on one track: records
    // 14 to 16 on 2D and 2DD, 24 to 26 on 2HD.
    ++copy.record;
    std::vector<uint8_t> second = pattern_bytes(512, 0x20);
    // The second half of the pattern differs from the first, so a first sector written twice would
    // be noticed.
    EXPECT_EQ(sector_in(img.disk(), copy),
              std::vector<uint8_t>(second.begin() + 256, second.end()));
    ++copy.record;
    EXPECT_EQ(sector_in(img.disk(), copy),
              std::vector<uint8_t>(image.sector(copy), image.sector(copy) + kSectorSize));
  }
}

TEST(DirectAccessWrite, HostFileLongerThanTheRunIsCutToIt) {
  ImageBuilder image = stamped(MediaType::k2D);
  MountedImage img(image.bytes());
  // 1000 bytes would reach into a fourth sector, but the position names one. The transfer stops at
  // the run's count, and the unused data is no error.
  img.memory.files["in.bin"] = pattern_bytes(1000, 0x30);
  std::string out;
  EXPECT_EQ(img.run(direct_access, {"WRITE", "1,3,5", "in.bin"}, out), 1);
  EXPECT_EQ(out, "Direct Access from(H:1,C: 3,R: 5,crustor: 14) length(  1 sector)\n");
  img.remount();
  EXPECT_EQ(sector_in(img.disk(), {1, 3, 5}), pattern_bytes(256, 0x30));
  // The neighbours on both sides catch a write that starts one sector early or goes on too long.
  for (uint8_t r : {4, 6}) {
    EXPECT_EQ(sector_in(img.disk(), {1, 3, r}),
              std::vector<uint8_t>(image.sector({1, 3, r}), image.sector({1, 3, r}) + kSectorSize));
  }
}

TEST(DirectAccessWrite, CarryReachesTheNextHead) {
  MountedImage img(stamped(MediaType::k2D).bytes());
  img.memory.files["in.bin"] = pattern_bytes(256, 0x50);
  std::string out;
  // A 2D track has 16 records, so record 17 is carried to record 1 of head 1 before the sector is
  // written.
  EXPECT_EQ(img.run(direct_access, {"WRITE", "0,0,17", "in.bin"}, out), 1);
  img.remount();
  EXPECT_EQ(sector_in(img.disk(), {1, 0, 1}), pattern_bytes(256, 0x50));
}

}  // namespace
}  // namespace vfimg::test
