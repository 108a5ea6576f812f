// Runs that could not do what they were asked must say so and end with a
// failure status: names that find nothing, names that collide, refused image
// numbers and host names taken literally. Each case gives the whole output,
// the status and what is left of the DiskFile and the host files.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "disk_inspect.h"
#include "e2e_harness.h"

namespace vfimg::test {
namespace {

std::vector<uint8_t> work_disk() {
  ImageBuilder b(MediaType::k2D, "WORK");
  b.add_file("HELLO.BAS", bytes_of("10 PRINT \"HI\"\r\n"));
  b.add_file("GAME.BIN", pattern_bytes(3000), 0, 0xC000);
  b.add_file("COUNT.BAS", bytes_of("10 FOR I=1 TO 9\r\n"));
  b.add_file("GONE.BAS", bytes_of("gone\r\n"));
  b.entry(3)[0] = kEntryDeleted;
  b.set_fat(b.entry(3)[kEntryStartClusterOffset], kFatFree);
  return b.bytes();
}

// Image 1, then an image whose size brings the next image's base to exactly
// 2^32, which a 32-bit sum would wrap round to image 1 again.
std::vector<uint8_t> wrapping_second_image() {
  std::vector<uint8_t> first = work_disk();
  std::vector<uint8_t> second = ImageBuilder(MediaType::k2D).bytes();
  put_le32(&second[kImageSizeOffset], static_cast<uint32_t>(0x100000000ull - first.size()));
  return join_images({first, second});
}

void disk_unchanged(const E2EResult& r) { EXPECT_EQ(r.disk_after, r.disk_before); }

// The host files the folder holds after the run, the DiskFile aside.
std::vector<std::string> host_files(const E2EResult& r) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(r.dir->path())) {
    if (e.path().filename() != kDiskName) names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::function<void(const E2EResult&)> unchanged_with_files(std::vector<std::string> names) {
  return [names](const E2EResult& r) {
    disk_unchanged(r);
    EXPECT_EQ(host_files(r), names);
  };
}

std::string failed(const std::string& command) {
  return "\nCommand '" + command + "' execute error\n";
}

const E2ECase kCases[] = {
    // An unknown command word is a usage error; nothing is written.
    {.name = "unknown command word",
     .disk = work_disk,
     .args = {"FIELS"},
     .expected_out = "Command not found\n",
     .expected_status = 255,
     .check = unchanged_with_files({})},

    // Names that find nothing are named; the other arguments still run.
    {.name = "load of a name not stored",
     .disk = work_disk,
     .args = {"LOAD", "NOPE.BIN", "HELLO.BAS"},
     .expected_out = "File not found: NOPE.BIN\n"
                     "Loading \"HELLO  BAS\" to \"HELLO.BAS\"\n" +
                     failed("LOAD"),
     .expected_status = 254,
     .check = unchanged_with_files({"HELLO.BAS"})},
    {.name = "load of a deleted name",
     .disk = work_disk,
     .args = {"LOAD", "GONE.BAS"},
     .expected_out = "File not found: GONE.BAS\n" + failed("LOAD"),
     .expected_status = 254,
     .check = unchanged_with_files({})},
    {.name = "bload of a name not stored",
     .disk = work_disk,
     .args = {"BLOAD", "*.COM"},
     .expected_out = "File not found: *.COM\n" + failed("BLOAD"),
     .expected_status = 254,
     .check = unchanged_with_files({})},
    {.name = "kill of a name not stored",
     .disk = work_disk,
     .args = {"KILL", "NOPE.BIN", "HELLO.BAS", "GONE.BAS"},
     .expected_out = "File not found: NOPE.BIN\n"
                     "Killing \"HELLO  BAS\"\n"
                     "File not found: GONE.BAS\n" +
                     failed("KILL"),
     .expected_status = 254,
     .check =
         [](const E2EResult& r) {
           DiskView v(r.disk_after);
           EXPECT_EQ(v.entry(0)[0], kEntryDeleted);
           EXPECT_EQ(v.name_of(1), "GAME  BIN");
         }},
    {.name = "chmod of a name not stored",
     .disk = work_disk,
     .args = {"CHMOD", "+P", "NOPE.BIN"},
     .expected_out = "File not found: NOPE.BIN\n" + failed("CHMOD"),
     .expected_status = 254,
     .check = unchanged_with_files({})},
    {.name = "save of a host file that does not exist",
     .disk = work_disk,
     .args = {"SAVE", "none.txt", "*.none"},
     .expected_out = "File not found: none.txt\nFile not found: *.none\n" + failed("SAVE"),
     .expected_status = 254,
     .check = unchanged_with_files({})},
    {.name = "bsave of a host pattern that finds nothing",
     .disk = work_disk,
     .args = {"BSAVE", "*.COM,&HC000"},
     .expected_out = "File not found: *.COM\n" + failed("BSAVE"),
     .expected_status = 254,
     .check = unchanged_with_files({})},

    // A binary file too large to store is a failure, and the walk goes on.
    {.name = "bsave of a file over 64 KiB",
     .disk = work_disk,
     .args = {"BSAVE", "BIG.BIN", "SMALL.BIN"},
     .expected_out = "Saving \"BIG.BIN\" to \"BIG   BIN\" Too large binaly\n"
                     "Saving \"SMALL.BIN\" to \"SMALL BIN\" \n" +
                     failed("BSAVE"),
     .expected_status = 254,
     .host_files = {{"BIG.BIN", pattern_bytes(65536)}, {"SMALL.BIN", pattern_bytes(10)}},
     .check =
         [](const E2EResult& r) {
           DiskView v(r.disk_after);
           EXPECT_EQ(v.name_of(3), "SMALL BIN");
           EXPECT_EQ(v.entry(4)[0], kEntryNeverUsed);
         }},

    // NAME keeps names unique among live entries.
    {.name = "name onto another live entry's name",
     .disk = work_disk,
     .args = {"NAME", "HELLO.BAS", "COUNT.BAS"},
     .expected_out = "File already exists\n" + failed("NAME"),
     .expected_status = 254,
     .check = unchanged_with_files({})},
    {.name = "name onto its own name",
     .disk = work_disk,
     .args = {"NAME", "HELLO.BAS", "HELLO.BAS"},
     .expected_out = "Filename changed\n"},
    {.name = "name onto a deleted entry's name",
     .disk = work_disk,
     .args = {"NAME", "HELLO.BAS", "GONE.BAS"},
     .expected_out = "Filename changed\n",
     .check =
         [](const E2EResult& r) {
           DiskView v(r.disk_after);
           EXPECT_EQ(v.name_of(0), "GONE  BAS");
         }},

    // Host files of one packed name: the first found is stored, the others
    // are refused instead of replacing it within the same command.
    {.name = "save of host files sharing a packed name",
     .disk = work_disk,
     .args = {"SAVE", "*.TXT"},
     .expected_out =
         "Saving \"REPORT2024.TXT\" to \"REPORT202\" \n"
         "Saving \"REPORT2025.TXT\" to \"REPORT202\" Same name as \"REPORT2024.TXT\" saved "
         "before; not saved\n"
         "Saving \"REPORT2026.TXT\" to \"REPORT202\" Same name as \"REPORT2024.TXT\" saved "
         "before; not saved\n" +
         failed("SAVE"),
     .expected_status = 254,
     .host_files = {{"REPORT2024.TXT", pattern_bytes(100, 24)},
                    {"REPORT2025.TXT", pattern_bytes(100, 25)},
                    {"REPORT2026.TXT", pattern_bytes(100, 26)}},
     .check =
         [](const E2EResult& r) {
           DiskView v(r.disk_after);
           EXPECT_EQ(v.name_of(3), "REPORT202");
           std::vector<uint8_t> stored = pattern_bytes(100, 24);
           stored.resize(256, 0);
           EXPECT_EQ(v.chain_bytes(v.entry(3)[kEntryStartClusterOffset]), stored);
           EXPECT_EQ(v.entry(4)[0], kEntryNeverUsed);
         }},
    {.name = "save of one host file named twice",
     .disk = work_disk,
     .args = {"SAVE", "HELLO.BAS", "HELLO.BAS"},
     .expected_out = "Saving \"HELLO.BAS\" to \"HELLO BAS\" \n"
                     "Saving \"HELLO.BAS\" to \"HELLO BAS\" Same name as \"HELLO.BAS\" saved "
                     "before; not saved\n" +
                     failed("SAVE"),
     .expected_status = 254,
     .host_files = {{"HELLO.BAS", bytes_of("new")}}},

    // Image numbers the 8-bit number cannot hold are refused, not cut.
    {.name = "image number above 255",
     .disk = work_disk,
     .args = {"300:", "KILL", "*.*"},
     .expected_out = "Diskimage number out of range (0 to 255): 300:\n",
     .expected_status = 255,
     .check = unchanged_with_files({})},
    {.name = "image number 256",
     .disk = work_disk,
     .args = {"256:", "FILES"},
     .expected_out = "Diskimage number out of range (0 to 255): 256:\n",
     .expected_status = 255},
    {.name = "negative image number",
     .disk = work_disk,
     .args = {"-1:", "FILES"},
     .expected_out = "Diskimage number out of range (0 to 255): -1:\n",
     .expected_status = 255},
    {.name = "image base passing 2^32 does not wrap to image 1",
     .disk = wrapping_second_image,
     .args = {"3:", "KILL", "*.*"},
     .expected_out = "Diskfile mount error\n",
     .expected_status = 255,
     .check = unchanged_with_files({})},

    // Host names without wildcards are literal; backslashes are characters.
    {.name = "save of a host name holding a backslash",
     .disk = work_disk,
     .args = {"SAVE", "a\\b"},
     .expected_out = "Saving \"a\\b\" to \"a\\b      \" \n",
     .host_files = {{"a\\b", bytes_of("x")}},
     .posix_only = "on Windows a backslash separates folders"},
    {.name = "save of a pattern holding a backslash",
     .disk = work_disk,
     .args = {"SAVE", "x\\*"},
     .expected_out = "Saving \"x\\1\" to \"x\\1      \" \n",
     .host_files = {{"x\\1", bytes_of("x")}, {"x1", bytes_of("y")}},
     .posix_only = "on Windows a backslash separates folders"},
};

class FailureStatusesE2E : public testing::TestWithParam<E2ECase> {};

TEST_P(FailureStatusesE2E, Runs) { run_e2e_case(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Cases, FailureStatusesE2E, testing::ValuesIn(kCases), E2ECaseName());

namespace fs = std::filesystem;

// Host files vfimg makes get the permissions the user's umask allows; files it
// replaces keep theirs, and nothing of the temporary names stays behind.
TEST(HostFilePermissions, NewFilesFollowTheUmaskAndReplacedOnesKeepTheirs) {
  if (on_windows()) GTEST_SKIP() << "Windows files have no permission bits for group and others";
  TempDir dir;
  write_file(dir.file(kDiskName), work_disk());
  write_file(dir.file("HELLO.BAS"), bytes_of("old"));
  fs::permissions(dir.file("HELLO.BAS"), fs::perms(0640));
  write_file(dir.file("dir.bin"), bytes_of("old"));
  fs::permissions(dir.file("dir.bin"), fs::perms(0604));
  for (const std::vector<std::string>& words : {std::vector<std::string>{"LOAD", "*.BAS"},
                                                {"BLOAD", "GAME.BIN"},
                                                {"READ", "DIR", "dir.bin"},
                                                {"READ", "ID", "id.bin"}}) {
    std::vector<std::string> args{kDiskName};
    args.insert(args.end(), words.begin(), words.end());
    EXPECT_EQ(run_vfimg_binary(args, dir.path().string()).status, 0) << words[0];
  }
  EXPECT_EQ(permissions_of(dir.file("HELLO.BAS")), fs::perms(0640));
  EXPECT_EQ(read_file(dir.file("HELLO.BAS")).size(), 256u);
  EXPECT_EQ(permissions_of(dir.file("dir.bin")), fs::perms(0604));
  EXPECT_EQ(read_file(dir.file("dir.bin")).size(), 12u * 256);
  for (const char* made : {"COUNT.BAS", "GAME.BIN", "id.bin"}) {
    EXPECT_EQ(permissions_of(dir.file(made)), new_file_permissions()) << made;
  }
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path()))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"COUNT.BAS", "GAME.BIN", "HELLO.BAS", "dir.bin",
                                             kDiskName, "id.bin"}));
}

// vfimg-disk writes a new file beside the target and renames it into place;
// the target keeps its permission bits, and a new DiskFile follows the umask.
TEST(HostFilePermissions, DiskToolKeepsTheBitsOfTheFileItReplaces) {
  if (on_windows()) GTEST_SKIP() << "Windows files have no permission bits for group and others";
  TempDir dir;
  auto disk_tool = [&](std::vector<std::string> args) {
    return run_binary(VFIMG_DISK_BINARY, args, dir.path().string()).status;
  };
  ASSERT_EQ(disk_tool({"new", "a.d88", "2D"}), 0);
  EXPECT_EQ(permissions_of(dir.file("a.d88")), new_file_permissions());
  fs::permissions(dir.file("a.d88"), fs::perms(0640));
  ASSERT_EQ(disk_tool({"add", "a.d88", "2HD"}), 0);
  EXPECT_EQ(permissions_of(dir.file("a.d88")), fs::perms(0640));
  ASSERT_EQ(disk_tool({"new", "a.d88", "2DD", "--force"}), 0);
  EXPECT_EQ(permissions_of(dir.file("a.d88")), fs::perms(0640));
}

// A READ destination that is no ordinary file is written as it is: a device
// stays a device, and a link still leads to the file it names, which gets the
// sectors.
TEST(ReadDestination, ADeviceOrALinkIsWrittenInPlace) {
  if (on_windows()) GTEST_SKIP() << "/dev/null and symbolic links are POSIX's";
  TempDir dir;
  write_file(dir.file(kDiskName), work_disk());
  write_file(dir.file("target.bin"), bytes_of("old"));
  fs::create_symlink("target.bin", dir.path() / "link.bin");
  RunOutput r = run_vfimg_binary({kDiskName, "READ", "DIR", "/dev/null"}, dir.path().string());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  r = run_vfimg_binary({kDiskName, "READ", "DIR", "link.bin"}, dir.path().string());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(fs::is_symlink(dir.path() / "link.bin"));
  EXPECT_EQ(read_file(dir.file("target.bin")).size(), 12u * 256);
}

// A FAT with a cross link, a loop and a lost chain, which the structure
// check alone passed: vfimg-disk check names each with the file and the
// cluster, points at the FAT byte at fault, ends with status 1 and writes
// nothing.
TEST(DiskToolCheck, FindsWhatChkdskFindsAndChangesNothing) {
  ImageBuilder b(MediaType::k2D);
  b.set_entry(0, "FIRST.BAS", 0x00, 5);
  b.set_entry(1, "SECOND.BAS", 0x00, 8);
  b.set_entry(2, "RING.BAS", 0x00, 10);
  b.set_fat(5, 6);
  b.set_fat(6, 0xC1);
  b.set_fat(8, 6);  // into FIRST's chain
  b.set_fat(10, 11);
  b.set_fat(11, 10);  // back to the start
  b.set_fat(20, 21);  // no entry reaches 20 and 21
  b.set_fat(21, 0xC1);
  TempDir dir;
  const std::vector<uint8_t> disk = b.bytes();
  write_file(dir.file("d.d88"), disk);
  RunOutput r = run_binary(VFIMG_DISK_BINARY, {"check", "d.d88"}, dir.path().string());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(dir.file("d.d88")), disk);
  const std::vector<std::pair<std::string, uint8_t>> expected = {
      // the text after the offset, and the FAT value at that offset
      {"file \"SECOND BAS\": chain runs into cluster 6, which a file before it uses (CHKDSK: "
       "cross linked)",
       6},
      {"file \"RING   BAS\": chain comes back to cluster 10 (CHKDSK: link looped)", 10},
      {"clusters from 20 on are in use but no file reaches them (CHKDSK: floating)", 21},
  };
  std::istringstream lines(r.out);
  for (const auto& [text, fat_value] : expected) {
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    size_t offset = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "image 1 at 0x%zx: ", &offset), 1) << line;
    EXPECT_EQ(line.substr(line.find(": ") + 2), text);
    ASSERT_LT(offset, disk.size());
    EXPECT_EQ(disk[offset], fat_value) << line;
  }
  std::string last;
  std::getline(lines, last);
  EXPECT_EQ(last, "1 image, 3 problems");
}

}  // namespace
}  // namespace vfimg::test
