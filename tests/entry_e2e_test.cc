// The entry sequence: banner, usage, DiskFile opening, image number, command
// lookup and exit status, run through the real binary.
#include <gtest/gtest.h>

#include "e2e_harness.h"
#include "fs/image_builder.h"
#include "tools/sample_image.h"

namespace vfimg::test {
namespace {

// A written-out copy, compared with the binary's output byte for byte, tabs and spelling included.
// Any change to vfimg's usage text has to be made here as well.
std::string usage_text() {
  return "usage: vfimg <diskfile> [n:] <command> [command_argment]\n"
         "    [n:]\t\t\t\tDiskimage Number in Diskfile\n"
         "    <command>\n"
         "\tFILES [Filename] ...\t\tDirectry listing\n"
         "\tCHKDSK [/V]\t\t\tCheck FAT & directry\n"
         "\tNAME <Srcfile> <Dstfile>\tFilename change\n"
         "\tLOAD <Filename> ...\t\tLoad file(s)\n"
         "\tBLOAD <Filename> ...\t\tBinaly load file(s)\n"
         "\tSAVE <Filename>[,Mode] ...\tSave file(s)\n"
         "\tBSAVE <Filename>,&Hxxxx ...\tBinaly save file(s) (size is autocalc)\n"
         "\tKILL <Filename> ...\t\tKill file(s)\n"
         "\tCHMOD <mode> <Filename> ...\tAttribute change(':' is volume)\n"
         "\t\t<mode>\tHEX or +-AREPB or *(View)\n"
         "\tREAD <pos> <output_filename>\tAbsolute read\n"
         "\tWRITE <pos> <input_filename>\tAbsolute write\n"
         "\t\t<pos>\tSYS,IPL,DC,DIR,ID,FAT\tArea read/write\n"
         "\t\t\tcc\t\t\tCrustor read/write\n"
         "\t\t\tH,C\t\t\tTrack read/write\n"
         "\t\t\tH,C,R\t\t\tSector read/write\n"
         "\tCLEAN [data]\t\t\tClean unused crustor & directry\n"
         "\tHELP\t\t\t\tUsage view\n"
         "\tSHELL\t\t\t\tShell mode\n"
         "\tSYNC\t\t\t\tFAT & directry writeback(shell mode)\n"
         "\tEXIT/QUIT\t\t\tQuit shell mode(shell mode)\n";
}

std::vector<uint8_t> one_2d() { return ImageBuilder(MediaType::k2D, "ONE").bytes(); }
// The two images differ in media type, so choosing "2:" has to step past a 2D image and mount a
// 2HD one.
std::vector<uint8_t> two_images() {
  return join_images({ImageBuilder(MediaType::k2D).bytes(), ImageBuilder(MediaType::k2HD).bytes()});
}
// 43 header-only images, then a formatted one: the 44th image.
std::vector<uint8_t> forty_four_images() {
  // A stub is a bare header whose size field holds the header's own length, so the next image
  // begins right behind it. With 688-byte headers the 43 stubs take 29584 bytes, and the formatted
  // 2HD image starts there as number 44.
  std::vector<uint8_t> stub(kImageHeaderSize, 0);
  put_le32(&stub[kImageSizeOffset], kImageHeaderSize);
  std::vector<std::vector<uint8_t>> images(43, stub);
  images.push_back(ImageBuilder(MediaType::k2HD).bytes());
  return join_images(images);
}
std::vector<uint8_t> unknown_media() {
  // All but the media byte is a proper 2D disk, so the mount fails over that byte alone; vfimg
  // prints it in hex as 30.
  ImageBuilder b(MediaType::k2D);
  b.set_media_byte(0x30);
  return b.bytes();
}

void unchanged(const E2EResult& r) { EXPECT_EQ(r.disk_after, r.disk_before); }

class EntrySequence : public testing::TestWithParam<E2ECase> {};

TEST_P(EntrySequence, PrintsAndExitsAsExpected) { run_e2e_case(GetParam()); }

// The table pins down the order of the entry steps. A DiskFile word alone prints usage with 255,
// but "2:" after it prints usage with 0. HELP on an unmountable image gives the mount error and
// not the usage, so mounting comes before the command runs. Rows that end at the status compare
// neither standard error nor the disk. The missing DiskFile row passes nullptr, which makes
// run_e2e_case write no disk.
INSTANTIATE_TEST_SUITE_P(
    Table, EntrySequence,
    testing::Values(
        E2ECase{"path only prints usage", one_2d, {}, usage_text(), 255, {}, "", {}, unchanged},
        E2ECase{"help in any case", one_2d, {"help"}, usage_text(), 0, {}, "", {}, unchanged},
        E2ECase{"usage word", one_2d, {"Usage", "extra"}, usage_text(), 0},
        E2ECase{"question mark", one_2d, {"?"}, usage_text(), 0},
        E2ECase{"image number without command",
                two_images,
                {"2:"},
                usage_text(),
                0,
                {},
                "",
                {},
                unchanged},
        E2ECase{"help on image two", two_images, {"2:", "HELP"}, usage_text(), 0},
        E2ECase{"image past the last",
                one_2d,
                {"2:"},
                "Diskfile mount error\n",
                255,
                {},
                "",
                {},
                unchanged},
        E2ECase{"image 44 mounts the 44th", forty_four_images, {"44:", "HELP"}, usage_text(), 0},
        E2ECase{"image 43 is a header only",
                forty_four_images,
                {"43:", "HELP"},
                "Diskfile mount error\n",
                255},
        E2ECase{"letter image number is 0", one_2d, {"A:", "HELP"}, "Diskfile mount error\n", 255},
        E2ECase{"colon anywhere", one_2d, {"x2:", "HELP"}, "Diskfile mount error\n", 255},
        E2ECase{
            "number without colon is a command word", one_2d, {"2"}, "Command not found\n", 255},
        E2ECase{"help option after the DiskFile is no command",
                one_2d,
                {"--help"},
                "Command not found\n",
                255},
        E2ECase{"unknown command",
                one_2d,
                {"frobnicate", "x"},
                "Command not found\n",
                255,
                {},
                "",
                {},
                unchanged},
        E2ECase{"unknown media type",
                unknown_media,
                {"HELP"},
                "Unknown Disktype : 30\nDiskfile mount error\n",
                255,
                {},
                "",
                {},
                unchanged},
        E2ECase{"missing DiskFile", nullptr, {"FILES"}, "Diskfile open error\n\n", 255}),
    E2ECaseName());

// Runs without a DiskFile word, and --help and --version, which are words of
// their own only when nothing follows them.
TEST(EntrySequence, WordsBeforeAnyDiskFile) {
  const std::string version = std::string("vfimg ") + VFIMG_VERSION + "\n";
  // --help and --version count as options only in that exact spelling and with nothing behind
  // them. --HELP and -h are taken as a DiskFile word with no command, hence usage and 255, and no
  // open error is printed though no such file exists. With FILES behind it, --help is a file name
  // and fails to open.
  const struct {
    std::vector<std::string> args;
    std::string out;
    int status;
    std::string err = "";
  } cases[] = {
      {{}, kBanner + usage_text(), 255},
      {{"--help"}, kBanner + usage_text(), 0},
      {{"--version"}, version, 0},
      {{"--HELP"}, kBanner + usage_text(), 255},
      {{"-h"}, kBanner + usage_text(), 255},
      {{"--help", "FILES"},
       kBanner + "Diskfile open error\n\n",
       255,
       "vfimg: --help: " + no_such_file_text() + "\n"},
      {{"--version", "FILES"},
       kBanner + "Diskfile open error\n\n",
       255,
       "vfimg: --version: " + no_such_file_text() + "\n"},
  };
  for (const auto& c : cases) {
    // The word count tells --help alone (+1) from --help FILES (+2), and the empty case is tested
    // first because it has no args[0].
    SCOPED_TRACE(c.args.empty() ? "no words" : c.args[0] + " +" + std::to_string(c.args.size()));
    TempDir dir;
    RunOutput r = run_vfimg_binary(c.args, dir.path().string());
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
    // Failing to open a DiskFile must not create one.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  }
}

// A DiskFile may be named like an option: with a command word after it, it is
// opened and used as any other.
TEST(EntrySequence, ADiskFileNamedLikeAnOption) {
  TempDir dir;
  write_file(dir.file("--help"), one_2d());
  RunOutput r = run_vfimg_binary({"--help", "FILES"}, dir.path().string());
  // The label ONE comes from the file written above, so --help was opened as a DiskFile and not
  // obeyed as an option.
  EXPECT_EQ(r.out, kBanner + "volumelavel:ONE\n\nLeft crustor is 157\n");
  EXPECT_EQ(r.status, 0);
}

TEST(EntrySequence, ADirectoryIsNoDiskFile) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "sub");
  RunOutput r = run_vfimg_binary({"sub", "HELP"}, dir.path().string());
  EXPECT_EQ(r.out, kBanner + "Diskfile open error\n\n");
  // The host's wording for this error is compared on POSIX only; the banner, message and status
  // are expected on every platform.
  if (!on_windows()) {
    EXPECT_EQ(r.err, "vfimg: sub: Is a directory\n");
  }
  EXPECT_EQ(r.status, 255);
}

// A DiskFile without any write permission is read-only, even for a user whom
// the host would let write it anyway: no command may open it, let alone
// change it.
TEST(EntrySequence, ReadOnlyDiskFileIsNotOpened) {
  // FILES only lists, yet it has to fail like the three commands that write, because the refusal
  // comes at opening, before the command is reached.
  const std::vector<std::vector<std::string>> runs = {
      {"FILES"}, {"NAME", "HELLO.BAS", "HI.BAS"}, {"KILL", "*.*"}, {"CLEAN"}};
  for (const auto& words : runs) {
    SCOPED_TRACE(words[0]);
    TempDir dir;
    std::string disk = dir.file("ro.d88");
    std::vector<uint8_t> before = build_sample_image();
    write_file(disk, before);
    namespace fs = std::filesystem;
    // permissions() replaces the whole mode by default, so naming the three read bits clears every
    // write bit. It has to follow write_file, which needs a writable file.
    fs::permissions(disk, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    std::vector<std::string> args{"ro.d88"};
    args.insert(args.end(), words.begin(), words.end());
    RunOutput r = run_vfimg_binary(args, dir.path().string());
    EXPECT_EQ(r.out, kBanner + "Diskfile open error\n\n");
    if (!on_windows()) {
      EXPECT_EQ(r.err, "vfimg: ro.d88: Permission denied\n");
    }
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(read_file(disk), before);
  }
}

// Holds the sample in the source tree to build_sample_image byte for byte, so a builder change
// that alters its output fails here until the file is made again.
TEST(BundledSample, IsWhatTheImageBuilderMakes) {
  EXPECT_EQ(read_file(std::string(VFIMG_SOURCE_DIR) + "/samples/sample.d88"), build_sample_image())
      << "regenerate it with build-test/make-sample samples/sample.d88";
}

}  // namespace
}  // namespace vfimg::test
