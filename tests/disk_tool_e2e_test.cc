// The vfimg-disk binary on real files, and vfimg on the images it makes: a new
// image is an empty, healthy disk.
#include <gtest/gtest.h>

#include <filesystem>

#include "e2e_harness.h"
#include "frontend/command_table.h"
#include "fs/image_builder.h"
#include "test_support.h"

namespace vfimg::test {
namespace {

// Names in args are relative to cwd, so each session works in its own folder and short names such
// as d.d88 do not clash.
RunOutput run_disk_tool_binary(const std::vector<std::string>& args, const std::string& cwd) {
  return run_binary(VFIMG_DISK_BINARY, args, cwd);
}

// A DiskFile made by vfimg-disk: one "new" and any number of "add" media.
std::vector<uint8_t> made_by_tool(const std::string& media, const std::string& name,
                                  const std::vector<std::string>& added = {}) {
  // The image is made in a folder of its own and handed back as bytes, so a caller can write it
  // under another name. The checks here are EXPECT because gtest's ASSERT macros need a function
  // that returns void; after a failed command the rest still runs.
  TempDir dir;
  RunOutput r = run_disk_tool_binary({"new", "d.d88", media, name}, dir.path().string());
  EXPECT_EQ(r.status, 0);
  // Media are appended in the order given, which fixes their image numbers: with media 2D and
  // added {2HD, 2DD}, the 2HD image is number 2 and the 2DD image number 3.
  for (const std::string& m : added) {
    EXPECT_EQ(run_disk_tool_binary({"add", "d.d88", m}, dir.path().string()).status, 0);
  }
  return read_file(dir.file("d.d88"));
}

// A scripted session of vfimg-disk in one folder.
struct Step {
  std::vector<std::string> args;
  std::string out;
  // A step that gives only args and out demands exit status 0 and, by the default below, an empty
  // standard error.
  int status = 0;
  std::string err = "";
};

// The steps form one history in one folder: later ones work on the files that earlier ones left,
// so adding, dropping or moving a step can change the numbers and sizes expected further down.
TEST(DiskToolBinary, EveryCommandOnRealFiles) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "folder");
  // Image sizes follow from a 688-byte header plus 272 bytes a sector (16 of sector header, 256 of
  // data): 2D has 1280 sectors, so 688 + 1280 * 272 = 348848. Once image 2 is removed THIRD moves
  // up to number 2, which is why export asks for 2 and gets the 2DD dump. Reading that raw dump as
  // a DiskFile finds an image size of 4294967295, which is 4294311935 more than its 655360 bytes.
  const Step steps[] = {
      {{"new", "d.d88", "2D", "FIRST"}, ""},
      {{"new", "d.d88", "2D"}, "", 2, "vfimg-disk: d.d88 exists (use --force to replace it)\n"},
      {{"add", "d.d88", "2HD"}, "2\n"},
      {{"add", "d.d88", "2DD", "THIRD"}, "3\n"},
      {{"name", "d.d88", "2", "SECOND"}, ""},
      {{"protect", "d.d88", "2", "on"}, ""},
      {{"list", "d.d88"},
       "1: \"FIRST\" 2D, writable, 348848 bytes, 0 files, 157 free clusters\n"
       "2: \"SECOND\" 2HD, protected, 1089776 bytes, 0 files, 152 free clusters\n"
       "3: \"THIRD\" 2DD, writable, 697008 bytes, 0 files, 158 free clusters\n"},
      {{"extract", "d.d88", "2", "second.d88"}, ""},
      {{"remove", "d.d88", "2"}, ""},
      {{"check", "d.d88"}, "2 images, no problems\n"},
      {{"list", "second.d88"},
       "1: \"SECOND\" 2HD, protected, 1089776 bytes, 0 files, 152 free clusters\n"},
      {{"remove", "second.d88", "1"},
       "",
       2,
       "vfimg-disk: image 1 is the only image of second.d88 (delete the file instead)\n"},
      {{"check", "missing.d88"},
       "",
       2,
       "vfimg-disk: cannot open missing.d88: " + no_such_file_text() + "\n"},
      {{"check"}, "", 2, "usage: vfimg-disk check FILE... [--json]\n"},
      {{"check", "d.d88", "second.d88", "missing.d88"},
       "d.d88:\n2 images, no problems\n\nsecond.d88:\n1 image, no problems\n\nmissing.d88:\n",
       2,
       "vfimg-disk: cannot open missing.d88: " + no_such_file_text() + "\n"},
      {{"export", "d.d88", "2", "third.raw"}, ""},
      {{"import", "third.d88", "third.raw", "THIRD"}, ""},
      {{"import", "third.d88", "third.raw", "2DD", "--append"}, "2\n"},
      {{"list", "third.d88"},
       "1: \"THIRD\" 2DD, writable, 697008 bytes, 0 files, 158 free clusters\n"
       "2: \"\" 2DD, writable, 697008 bytes, 0 files, 158 free clusters\n"},
      {{"import", "x.d88", "folder"},
       "",
       2,
       "vfimg-disk: cannot open folder (not a file that can be read)\n"},
      {{"import", "x.d88", "d.d88"},
       "",
       2,
       "vfimg-disk: d.d88 holds 1045856 bytes; a sector dump holds 327680 (2D), 655360 (2DD) or "
       "1025024 (2HD)\n"},
      {{"export", "folder", "1", "x.raw"},
       "",
       2,
       "vfimg-disk: cannot open folder (not a file that can be read)\n"},
      {{"export", "third.raw", "1", "x.raw"},
       "",
       2,
       "vfimg-disk: image 1 of third.raw is damaged: image size 4294967295 runs 4294311935 bytes "
       "past the end of the file\n"},
      {{"export", "d.d88", "1", "folder", "--force"},
       "",
       2,
       "vfimg-disk: folder is not an ordinary file of one name (a link, a folder, a device, a "
       "pipe or a file with other names); left as it is\n"},
  };
  for (const Step& s : steps) {
    // The trace takes the first two words; the bare "check" step has no second word, so the size
    // is tested before args[1] is read.
    SCOPED_TRACE(s.args.size() > 1 ? s.args[0] + " " + s.args[1] : s.args[0]);
    RunOutput r = run_disk_tool_binary(s.args, dir.path().string());
    EXPECT_EQ(r.out, s.out);
    EXPECT_EQ(r.err, s.err);
    EXPECT_EQ(r.status, s.status);
  }
  // The listing shows that refused commands leave nothing behind: no x.d88 from the failed
  // imports, no x.raw from the failed exports and no scratch file.
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    left.push_back(e.path().filename().string());
  }
  // directory_iterator gives entries in no set order, so the names are sorted before the
  // comparison.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left,
            (std::vector<std::string>{"d.d88", "folder", "second.d88", "third.d88", "third.raw"}));
  EXPECT_EQ(read_file(dir.file("d.d88")).size(), 348848u + 697008u);
  EXPECT_EQ(read_file(dir.file("third.raw")).size(), 655360u);
}

TEST(DiskToolBinary, CheckExitsWithOneOnDamage) {
  TempDir dir;
  std::vector<uint8_t> bytes = made_by_tool("2D", "");
  // The ten added zero bytes start right behind the 348848-byte image, at 0x552B0, and are too few
  // for a 688-byte header. The tail still counts as image 2, so the summary says 2 images although
  // one is whole.
  bytes.resize(bytes.size() + 10);
  write_file(dir.file("d.d88"), bytes);
  RunOutput r = run_disk_tool_binary({"check", "d.d88"}, dir.path().string());
  EXPECT_EQ(r.out,
            "image 2 at 0x000552B0: header cut short: 10 of 688 bytes before the end of the file\n"
            "2 images, 1 problem\n");
  EXPECT_EQ(r.status, 1);
}

// libdsk's dsktrans and dskform, run in a folder whose HOME holds the N88
// formats of contrib/libdskrc.
class Libdsk {
 public:
  // libdsk reads .libdskrc from HOME, and without this copy the n88 format names would be unknown
  // to it. copy_file throws when the source is not there, which fails the test in the constructor.
  Libdsk() {
    std::filesystem::copy_file(std::string(VFIMG_SOURCE_DIR) + "/contrib/libdskrc",
                               dir_.file(".libdskrc"));
  }
  const TempDir& dir() const { return dir_; }
  std::string file(const std::string& name) const { return dir_.file(name); }
  // The caller has to make sure the program is installed, as both tests do by skipping when
  // find_program gives an empty path. HOME is set to the folder for this run, so the user's own
  // .libdskrc is not the one read.
  RunOutput run(const std::string& program, const std::vector<std::string>& args) const {
    return run_binary(find_program(program), args, dir_.path().string(), "",
                      {"HOME=" + dir_.path().string()});
  }
  RunOutput disk_tool(const std::vector<std::string>& args) const {
    return run_disk_tool_binary(args, dir_.path().string());
  }

 private:
  TempDir dir_;
};

struct MediaFormat {
  MediaType media;
  const char* word;    // vfimg-disk's media word
  const char* format;  // the libdskrc entry
};

constexpr MediaFormat kMediaFormats[] = {{MediaType::k2D, "2D", "n88-2d"},
                                         {MediaType::k2DD, "2DD", "n88-2dd"},
                                         {MediaType::k2HD, "2HD", "n88-2hd"}};

// A DiskFile of one image with a file whose every sector ends in its own H,
// C, R, so a sector moved by a conversion shows.
std::vector<uint8_t> marked_image(MediaType media) {
  // 3000 bytes of 'h' fill more than 11 sectors, which would look alike without marks, so a swap
  // among them would go unseen.
  ImageBuilder b(media, "TRAVEL");
  b.add_file("HELLO.BAS", std::vector<uint8_t>(3000, 'h'));
  // Marking comes after add_file so that file data cannot overwrite the marks. It covers every
  // sector of the disk, FAT and directory included, and changes only the last three of the 256
  // bytes.
  for_each_sector(b.geometry(), [&](SectorAddress a) {
    uint8_t* s = b.sector(a);
    s[253] = a.head;
    s[254] = a.cylinder;
    s[255] = a.record;
  });
  return b.bytes();
}

TEST(DiskToolLibdsk, ExportedDumpsComeBackThroughOtherFormats) {
  if (on_windows()) GTEST_SKIP() << "libdsk's tools run on the POSIX host";
  if (find_program("dsktrans").empty()) {
    GTEST_SKIP() << "dsktrans is not installed (Debian package libdsk-utils)";
  }
  for (const MediaFormat& m : kMediaFormats) {
    SCOPED_TRACE(m.word);
    Libdsk libdsk;
    std::vector<uint8_t> original = marked_image(m.media);
    write_file(libdsk.file("d.d88"), original);
    RunOutput out = libdsk.disk_tool({"export", "d.d88", "1", "d.raw"});
    ASSERT_EQ(out.status, 0) << out.err;
    EXPECT_EQ(out.err, "");

    // libdsk finds each sector where the dump put it: its "out and out" raw
    // order holds all of head 0 first, then all of head 1.
    RunOutput oo = libdsk.run(
        "dsktrans", {"-itype", "raw", "-otype", "rawoo", "-format", m.format, "d.raw", "d.oo"});
    ASSERT_EQ(oo.status, 0) << oo.out << oo.err;
    std::vector<uint8_t> by_side = read_file(libdsk.file("d.oo"));
    const DiskGeometry& g = *geometry_for_media(static_cast<uint8_t>(m.media));
    // The sizes must be equal before the loop, which takes bytes at computed offsets without a
    // bounds check.
    ASSERT_EQ(by_side.size(), read_file(libdsk.file("d.raw")).size());
    int misplaced = 0;
    for_each_sector(g, [&](SectorAddress a) {
      // Offset in the side-by-side order: whole cylinders of the earlier head, then earlier
      // tracks, then earlier sectors; records count from 1. On 2D (40 cylinders, 16 sectors a
      // track) head 1, cylinder 0, record 1 gives (40 + 0) * 16 + 0 = 640, times 256 = 163840, the
      // start of the second half of the dump.
      size_t at =
          ((a.head * (g.max_cylinder + 1u) + a.cylinder) * g.sectors_per_track + a.record - 1u) *
          256;
      std::vector<uint8_t> mark(by_side.begin() + at + 253, by_side.begin() + at + 256);
      if (mark != std::vector<uint8_t>{a.head, a.cylinder, a.record}) ++misplaced;
    });
    EXPECT_EQ(misplaced, 0) << "sectors libdsk reads at another place";

    for (const char* type : {"imd", "tele", "copyqm", "edsk"}) {
      SCOPED_TRACE(type);
      std::string other = std::string("d.") + type;
      // A raw dump has no geometry of its own, so -format names it here; the way back leaves it
      // out, as the other file types carry theirs.
      RunOutput there = libdsk.run(
          "dsktrans", {"-itype", "raw", "-otype", type, "-format", m.format, "d.raw", other});
      ASSERT_EQ(there.status, 0) << there.out << there.err;
      RunOutput back = libdsk.run("dsktrans", {"-itype", type, "-otype", "raw", other, "back.raw"});
      ASSERT_EQ(back.status, 0) << back.out << back.err;
      // The dump has no image name either, so TRAVEL is given again to match the builder's header.
      // --force is needed from the second type on, when back.d88 is already there.
      RunOutput in = libdsk.disk_tool({"import", "back.d88", "back.raw", "TRAVEL", "--force"});
      ASSERT_EQ(in.status, 0) << in.err;
      EXPECT_TRUE(read_file(libdsk.file("back.d88")) == original) << "the image came back changed";
    }
  }
}

TEST(DiskToolLibdsk, FormattedDumpsImportAndExportUnchanged) {
  if (on_windows()) GTEST_SKIP() << "libdsk's tools run on the POSIX host";
  if (find_program("dskform").empty()) {
    GTEST_SKIP() << "dskform is not installed (Debian package libdsk-utils)";
  }
  for (const MediaFormat& m : kMediaFormats) {
    SCOPED_TRACE(m.word);
    Libdsk libdsk;
    RunOutput form = libdsk.run("dskform", {"-type", "raw", "-format", m.format, "f.raw"});
    ASSERT_EQ(form.status, 0) << form.out << form.err;
    // A blank formatted disk holds no file system: the image is written
    // with a warning that points to vfimg-disk new.
    RunOutput in = libdsk.disk_tool({"import", "f.d88", "f.raw"});
    // Status 1 here goes with an image that was written, so the test goes on to read f.d88.
    ASSERT_EQ(in.status, 1) << in.err;
    EXPECT_NE(in.err.find("holds no N88-DiskBASIC file system"), std::string::npos) << in.err;
    EXPECT_NE(in.err.find("vfimg-disk new"), std::string::npos) << in.err;
    std::vector<uint8_t> image = read_file(libdsk.file("f.d88"));
    ASSERT_GT(image.size(), 0x1Bu);
    // The media byte sits at 0x1B of the image header. import was given no media word, so it shows
    // what the tool worked out from the dump alone.
    EXPECT_EQ(image[0x1B], static_cast<uint8_t>(m.media)) << "taken for another media type";
    RunOutput out = libdsk.disk_tool({"export", "f.d88", "1", "g.raw"});
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.err, "");
    EXPECT_TRUE(read_file(libdsk.file("g.raw")) == read_file(libdsk.file("f.raw")));
  }
}

// vfimg's usage text, as its own code prints it.
std::string vfimg_usage() {
  // Calls show_usage in process on a fresh MountState and captures what it writes to mount.out.
  // The result has no banner, because run_e2e_case puts kBanner in front of the expected text.
  std::unique_ptr<Host> host = make_system_host();
  MountState mount;
  Context ctx{*host, mount};
  return capture_out(mount.out, [&] { show_usage(ctx, 0, nullptr); });
}

void disk_unchanged(const E2EResult& r) { EXPECT_TRUE(r.disk_after == r.disk_before); }

// vfimg mounts every image vfimg-disk makes without a word of complaint.
class NewImageMounts : public testing::TestWithParam<E2ECase> {};

// USAGE is enough here because vfimg mounts the image before it runs the command, so a mount
// message would show up in the compared output.
TEST_P(NewImageMounts, InVfimg) { run_e2e_case(GetParam()); }

// The images are given as lambdas so that vfimg-disk runs inside the test that needs it and not
// while the cases are being registered.
INSTANTIATE_TEST_SUITE_P(Media, NewImageMounts,
                         testing::Values(E2ECase{"New2D",
                                                 [] { return made_by_tool("2D", "NEW"); },
                                                 {"USAGE"},
                                                 vfimg_usage(),
                                                 0,
                                                 {},
                                                 "",
                                                 {},
                                                 disk_unchanged},
                                         E2ECase{"New2DD",
                                                 [] { return made_by_tool("2DD", "NEW"); },
                                                 {"USAGE"},
                                                 vfimg_usage(),
                                                 0,
                                                 {},
                                                 "",
                                                 {},
                                                 disk_unchanged},
                                         E2ECase{"New2HD",
                                                 [] { return made_by_tool("2HD", "NEW"); },
                                                 {"USAGE"},
                                                 vfimg_usage(),
                                                 0,
                                                 {},
                                                 "",
                                                 {},
                                                 disk_unchanged},
                                         E2ECase{"AddedImageSelectedByNumber",
                                                 [] {
                                                   // The 2DD image comes out as number 3 behind NEW and
                                                   // the 2HD one, so "3:" must step over two images of
                                                   // different sizes.
                                                   return made_by_tool("2D", "NEW", {"2HD", "2DD"});
                                                 },
                                                 {"3:", "USAGE"},
                                                 vfimg_usage(),
                                                 0,
                                                 {},
                                                 "",
                                                 {},
                                                 disk_unchanged}),
                         E2ECaseName());

// The file commands on a new image. They are built alongside this tool; each
// case runs once its command is in vfimg's command table.
struct FileCommandCase {
  // It has to name each command the case runs, those in its check included: load_round_trip runs
  // LOAD, FILES and CHKDSK after the SAVE. Words are found by substring, so BLOAD would also count
  // as LOAD.
  const char* needs;  // command words that must be in the table
  E2ECase c;
};

class NewImageIsEmptyAndHealthy : public testing::TestWithParam<FileCommandCase> {};

TEST_P(NewImageIsEmptyAndHealthy, InVfimg) {
  // A command word missing from this list is not looked up, so a case that needs another command
  // has to have it added here too.
  for (std::string word : {"FILES", "CHKDSK", "SAVE", "LOAD"}) {
    if (std::string(GetParam().needs).find(word) != std::string::npos &&
        find_command(word.c_str()) == nullptr) {
      GTEST_SKIP() << word << " is not in this build's command table";
    }
  }
  run_e2e_case(GetParam().c);
}

const std::vector<uint8_t> kHello = {'1', '0', ' ', 'P', 'R', 'I', 'N', 'T', '\r', '\n', 0x1A};

// After SAVE, LOAD gives the bytes back padded with zeros to a whole sector,
// and FILES, CHKDSK and vfimg-disk see one healthy file.
void load_round_trip(const E2EResult& r) {
  std::string folder = r.dir->path().string();
  // HELLO.TXT is still there from host_files with its 11 bytes. Finding 256 bytes afterwards shows
  // that LOAD replaced it.
  RunOutput load = run_vfimg_binary({kDiskName, "LOAD", "HELLO.TXT"}, folder);
  EXPECT_EQ(load.out, kBanner + "Loading \"HELLO  TXT\" to \"HELLO.TXT\"\n");
  std::vector<uint8_t> expected = kHello;
  expected.resize(256, 0x00);
  EXPECT_EQ(r.file("HELLO.TXT"), expected);
  // The file takes one cluster, so the count drops from 157 on the new image to 156; vfimg-disk
  // list below must reach the same figure.
  EXPECT_EQ(run_vfimg_binary({kDiskName, "FILES"}, folder).out,
            kBanner + "volumelavel:NEW\nHELLO  TXT 1    \nLeft crustor is 156\n");
  EXPECT_EQ(run_vfimg_binary({kDiskName, "CHKDSK"}, folder).out, kBanner + "Complete\n");
  EXPECT_EQ(run_disk_tool_binary({"list", kDiskName}, folder).out,
            "1: \"NEW\" 2D, writable, 348848 bytes, 1 file, 156 free clusters\n");
  EXPECT_EQ(run_disk_tool_binary({"check", kDiskName}, folder).out, "1 image, no problems\n");
}

// The counts 157, 158 and 152 are the free clusters that vfimg-disk list prints for the same
// media, so the two programs are held to one answer. Case names go to gtest as they stand, through
// the lambda at the end, and so must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Commands, NewImageIsEmptyAndHealthy,
    testing::Values(FileCommandCase{"FILES",
                                    {"Files2D",
                                     [] { return made_by_tool("2D", "NEW"); },
                                     {"FILES"},
                                     "volumelavel:NEW\n\nLeft crustor is 157\n",
                                     0,
                                     {},
                                     "",
                                     {},
                                     disk_unchanged}},
                    FileCommandCase{"FILES",
                                    {"Files2DD",
                                     [] { return made_by_tool("2DD", ""); },
                                     {"FILES"},
                                     "volumelavel:\n\nLeft crustor is 158\n",
                                     0,
                                     {},
                                     "",
                                     {},
                                     disk_unchanged}},
                    FileCommandCase{"FILES",
                                    {"Files2HD",
                                     [] { return made_by_tool("2HD", "HD"); },
                                     {"FILES"},
                                     "volumelavel:HD\n\nLeft crustor is 152\n",
                                     0,
                                     {},
                                     "",
                                     {},
                                     disk_unchanged}},
                    FileCommandCase{"CHKDSK",
                                    {"Chkdsk2D",
                                     [] { return made_by_tool("2D", ""); },
                                     {"CHKDSK"},
                                     "Complete\n",
                                     0,
                                     {},
                                     "",
                                     {},
                                     disk_unchanged}},
                    FileCommandCase{"CHKDSK",
                                    {"Chkdsk2HD",
                                     [] { return made_by_tool("2HD", ""); },
                                     {"CHKDSK"},
                                     "Complete\n",
                                     0,
                                     {},
                                     "",
                                     {},
                                     disk_unchanged}},
                    FileCommandCase{"SAVE LOAD FILES CHKDSK",
                                    {"SaveAndLoad2D",
                                     [] { return made_by_tool("2D", "NEW"); },
                                     {"SAVE", "HELLO.TXT"},
                                     "Saving \"HELLO.TXT\" to \"HELLO TXT\" \n",
                                     0,
                                     {{"HELLO.TXT", kHello}},
                                     "",
                                     {},
                                     load_round_trip}}),
    [](const auto& info) { return info.param.c.name; });

}  // namespace
}  // namespace vfimg::test
