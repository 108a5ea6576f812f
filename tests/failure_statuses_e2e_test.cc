// Runs that could not do what they were asked must say so and end with a
// failure status: names that find nothing, names that collide, refused image
// numbers and host names taken literally. Each case gives the whole output,
// the status and what is left of the DiskFile and the host files.
#include <filesystem>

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
         "Saving \"REPORT2025.TXT\" to \"REPORT202\"  Same name as \"REPORT2024.TXT\" saved "
         "before; not saved\n"
         "Saving \"REPORT2026.TXT\" to \"REPORT202\"  Same name as \"REPORT2024.TXT\" saved "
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
                     "Saving \"HELLO.BAS\" to \"HELLO BAS\"  Same name as \"HELLO.BAS\" saved "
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

}  // namespace
}  // namespace vfimg::test
