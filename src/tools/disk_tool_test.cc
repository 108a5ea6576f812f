// vfimg-disk's commands in process on a MemoryHost: exact output, exact
// resulting bytes, and a DiskFile left as it was whenever a command fails.
#include "tools/disk_tool.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <optional>

#include "diskfile/track_cache.h"
#include "fs/directory.h"
#include "fs/fat.h"
#include "fs/image_builder.h"
#include "fs/mount.h"
#include "host/host_wrapper.h"
#include "host/memory_host.h"
#include "support/fault_host.h"
#include "test_support.h"

namespace vfimg {
namespace {

using Bytes = std::vector<uint8_t>;
using Files = std::map<std::string, Bytes>;

// The captured result of one command run. The default status of -1 matches none of the kDiskTool
// values 0 to 2, so a run that never set it cannot pass for an outcome.
struct ToolRun {
  std::string out;
  std::string err;
  int status = -1;
};

// Runs the command inside the test process, so no program is started. The Host comes by base
// reference, which lets the same helper drive a plain MemoryHost, a FaultHost that fails a chosen
// call, or a wrapper that interferes while the command works.
ToolRun run_tool(Host& host, const std::vector<std::string>& args) {
  test::RunOutput run = test::run_disk_tool_in_process(host, args);
  return {run.out, run.err, run.status};
}

// The bytes a freshly formatted image should have, taken from ImageBuilder and not from a run of
// the command. The cases for new and add compare the command's output with these bytes.
Bytes image(MediaType media, const std::string& name = "") {
  return ImageBuilder(media, name).bytes();
}

// A 2D image with one file of 100 bytes, which takes a single cluster: list shows 156 free
// clusters for it, against 157 for a 2D image that holds no file. kOneDump repeats the same steps,
// so a change here has to be made there too.
Bytes with_file(const std::string& name) {
  ImageBuilder b(MediaType::k2D, name);
  b.add_file("HELLO.BAS", Bytes(100, 'x'));
  return b.bytes();
}

// A DiskFile is its images laid end to end, so the second image starts at offset a.size(). The
// expected offsets of name and protect on image 2 build on that.
Bytes cat(const Bytes& a, const Bytes& b) { return join_images({a, b}); }

// Drops the last n bytes; n must not exceed the size, or the iterator would lie before the start.
// The image header is left alone, so kOne cut by 100 holds 348748 bytes while its size field still
// says 348848, which is the "runs 100 bytes past the end" of the expected messages.
Bytes cut(Bytes b, size_t n) {
  b.erase(b.end() - static_cast<std::ptrdiff_t>(n), b.end());
  return b;
}

// Appends n bytes after the last image. With n from 1 to 687 the walk takes them for one more
// image whose 688-byte header is cut short, so kOne with 100 extra bytes counts as a file of two
// images.
Bytes with_tail(Bytes b, size_t n) {
  b.resize(b.size() + n, 0xE5);
  return b;
}

// Takes the vector by value, so shared constants such as kDisk keep their bytes and only the
// returned copy changes. The offset is not checked and must lie inside the vector.
Bytes with_byte(Bytes b, size_t offset, uint8_t value) {
  b[offset] = value;
  return b;
}

// Builds the expected result of a rename. All 26 bytes of the field, 0x00 to 0x19, are zeroed
// before the copy, so "A" over "ONE" leaves one letter and 25 zeros and nothing of the old name. A
// name longer than 26 bytes would run on into the protection byte at 0x1A.
Bytes with_name(Bytes b, size_t image_offset, const std::string& name) {
  std::fill(b.begin() + image_offset, b.begin() + image_offset + 26, 0);
  std::copy(name.begin(), name.end(), b.begin() + image_offset);
  return b;
}

// 256 images of nothing but a header: enough for the image walk.
Bytes headers_only(size_t count) {
  Bytes one(688, 0);
  // The size field at 0x1C gives the header's own length, so the next image begins right behind
  // it. 256 such images take 176128 bytes, where 256 full 2D images would take about 89 million.
  put_le32(&one[0x1C], 688);
  Bytes all;
  for (size_t i = 0; i < count; ++i) all.insert(all.end(), one.begin(), one.end());
  return all;
}

// The sector dump of a builder's image, taken sector by sector through the
// builder: cylinder by cylinder, head 0 then 1, records 1 to N.
Bytes dump_of(ImageBuilder& b) {
  Bytes dump;
  test::for_each_sector(b.geometry(), [&](SectorAddress a) {
    const uint8_t* s = b.sector(a);
    // Only the 256 data bytes go into the dump; the 16-byte sector headers of the image stay out.
    // For 2D that makes 80 tracks of 16 sectors, or 327680 bytes, against the 348848 of the image.
    dump.insert(dump.end(), s, s + 256);
  });
  return dump;
}

// The name is kept in the image header, which a dump does not hold, so it has no effect on the
// result. That is why the export cases can expect the dump of an unnamed 2HD image for the one
// called TWO.
Bytes dump_of(MediaType media, const std::string& name = "") {
  ImageBuilder b(media, name);
  return dump_of(b);
}

// A dump with the sector at (h, c, r) replaced by 256 bytes of `fill`.
Bytes filled(Bytes dump, const DiskGeometry& g, int h, int c, int r, uint8_t fill) {
  // Turns an address into its place in the dump: tracks count cylinder by cylinder with the heads
  // inside, and records start at 1, hence the minus one. On 2D, H:1 C:3 R:7 gives (3 * 2 + 1) * 16
  // + 7 - 1 = 118, so the fill starts at byte 30208.
  size_t sector = (static_cast<size_t>(c) * (g.max_head + 1) + h) * g.sectors_per_track + r - 1;
  std::fill_n(dump.begin() + static_cast<std::ptrdiff_t>(sector * 256), 256, fill);
  return dump;
}

// These constants are initialized from top to bottom, and later ones use earlier ones: kDisk joins
// kOne and kTwo, and the check table further down copies kOne and kDisk. Moving one above what it
// depends on would build it from an empty vector.
const Bytes kOne = with_file("ONE");
const Bytes kTwo = image(MediaType::k2HD, "TWO");
const Bytes kDisk = cat(kOne, kTwo);  // disk.d88: a 2D image with a file, a 2HD image
// The dump that export must give for image 1 of disk.d88, and the input from which import must
// rebuild kOne. It has to be made with the same name, file and contents as with_file("ONE"), or
// both directions fail together.
const Bytes kOneDump = [] {
  ImageBuilder b(MediaType::k2D, "ONE");
  b.add_file("HELLO.BAS", Bytes(100, 'x'));
  return dump_of(b);
}();

// Returns a new map on each call. Tests load one copy into the host and compare the outcome with
// another, so nothing a command does to the host's files can leak into the expected state.
Files fixture() {
  return {{"disk.d88", kDisk},
          {"one.d88", kOne},
          {"cut.d88", cut(kOne, 100)},
          {"tail.d88", with_tail(kOne, 100)},
          {"empty.d88", {}},
          {"full.d88", headers_only(256)},
          {"odd.d88", with_byte(kOne, 0x1B, 0x30)},  // media type 0x30
          {"dump.img", kOneDump},                    // the sector dump of one.d88
          {"short.img", Bytes(1000, 0xE5)}};
}

// The exact text of the help, compared character by character, and also the expected reason text
// when the tool is run without words. Adding or rewording a command means changing this string
// too. The three dump sizes follow from the geometry: 80 * 16 * 256, 160 * 16 * 256 and 154 * 26 *
// 256 bytes.
const char* const kUsage =
    "usage: vfimg-disk COMMAND ARGS...\n"
    "  new FILE 2D|2DD|2HD [NAME] [--force]   create FILE holding one empty, formatted image\n"
    "  add FILE 2D|2DD|2HD [NAME]             append an empty, formatted image; print its number\n"
    "  list FILE... [--json]                  one line per image\n"
    "  name FILE N NAME                       set the disk name of image N (at most 16 "
    "characters)\n"
    "  protect FILE N on|off                  set or clear the write protection of image N\n"
    "  extract FILE N OUT [--force]           copy image N into a new DiskFile OUT\n"
    "  remove FILE N                          take image N out of FILE\n"
    "  check FILE... [--json]                 verify the structure of every image\n"
    "  import FILE RAW [2D|2DD|2HD] [NAME] [--force|--append]\n"
    "                                         create FILE from the sector dump RAW (--append: add "
    "an image)\n"
    "  export FILE N RAW [--force] [--fill XX]\n"
    "                                         write image N as the sector dump RAW\n"
    "  ls FILE [N] [--json]                   list the files of image N with their sizes in bytes\n"
    "  get FILE N NAME... [-C DIR | -o OUT | -o -] [--binary] [--text] [--force]\n"
    "                                         copy files out of image N (--text: as host text)\n"
    "  put FILE N HOSTFILE... [--name NAME] [--attr LETTERS] [--binary ADDR] [--text] [--force]\n"
    "                                         store host files in image N\n"
    "  rm FILE N NAME...                      delete files of image N\n"
    "  mv FILE N NAME NEWNAME                 rename a file of image N\n"
    "  attr FILE N MODE NAME...               change attributes (+P, -E+R, or two hex digits)\n"
    "  map FILE N [--svg OUT] [--json]        show what holds each cluster of image N\n"
    "\n"
    "A sector dump (import, export) holds the 256 data bytes of every sector and\n"
    "nothing else: cylinder by cylinder, head 0 then head 1, records 1 to 16 (2D,\n"
    "2DD) or 26 (2HD), the order of libdsk's raw images. Its size gives the media\n"
    "type: 327680 bytes 2D, 655360 2DD, 1025024 2HD. export writes each sector it\n"
    "cannot read as 256 bytes of XX (E5 by default), names it on standard error\n"
    "and exits with status 1.\n"
    "\n"
    "To ImageDisk and back with libdsk (format n88-2d: copy vfimg's libdskrc,\n"
    "in contrib/ of the source or share/doc/vfimg installed, into ~/.libdskrc):\n"
    "  vfimg-disk export work.d88 1 work.raw\n"
    "  dsktrans -itype raw -otype imd -format n88-2d work.raw work.imd\n"
    "  dsktrans -itype imd -otype raw work.imd back.raw\n"
    "  vfimg-disk import back.d88 back.raw 2D WORK\n";

TEST(DiskToolUsage, HelpGoesToStandardOutput) {
  // Help and version are results the user asked for, so each case expects its text on the result
  // stream, an empty reason stream and status 0. The same usage text given for a lack of words is
  // a refusal and is tested with the refusals.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"help"}, kUsage},
      {{"--help"}, kUsage},
      {{"-h"}, kUsage},
      {{"--version"}, std::string("vfimg-disk ") + VFIMG_VERSION + "\n"},
      {{"help", "check"},
       "usage: vfimg-disk check FILE... [--json]\nverify the structure of every image\n"
       "example: vfimg-disk check *.d88\n"},
      {{"help", "new"},
       "usage: vfimg-disk new FILE 2D|2DD|2HD [NAME] [--force]\n"
       "create FILE holding one empty, formatted image\n"
       "example: vfimg-disk new work.d88 2D \"WORK DISK\"\n"},
  };
  for (const auto& [args, out] : cases) {
    SCOPED_TRACE(args.back());
    MemoryHost host;
    ToolRun r = run_tool(host, args);
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, kDiskToolOk);
  }
}

// "help COMMAND" knows every command of the usage and gives an example of it.
TEST(DiskToolUsage, HelpOfEveryCommandShowsAnExampleOfIt) {
  for (const char* command :
       {"new", "add", "list", "name", "protect", "extract", "remove", "check"}) {
    SCOPED_TRACE(command);
    MemoryHost host;
    ToolRun r = run_tool(host, {"help", command});
    EXPECT_EQ(r.status, kDiskToolOk);
    // Searching backwards from position 0 can match only at the start, so this tests that the text
    // begins with the command's usage. The blank after the command makes the whole word match, not
    // just the beginning of a longer one.
    EXPECT_EQ(r.out.rfind(std::string("usage: vfimg-disk ") + command + " ", 0), 0u) << r.out;
    // The leading line break makes the example start a line of its own, and the command word in it
    // must be the one asked about.
    EXPECT_NE(r.out.find(std::string("\nexample: vfimg-disk ") + command + " "), std::string::npos)
        << r.out;
  }
}

// Every refusal: one line on standard error, status 2, nothing written.
struct RefusalCase {
  // Becomes the last part of the test's name, so it must be unique in its table and made of
  // letters and digits.
  std::string name;
  std::vector<std::string> args;
  // The complete expected reason stream with its line break, not a fragment to search for. A
  // second line or a changed word fails the case.
  std::string err;
};

class DiskToolRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(DiskToolRefusal, PrintsOneReasonAndChangesNothing) {
  const RefusalCase& c = GetParam();
  MemoryHost host;
  host.files = fixture();
  ToolRun r = run_tool(host, c.args);
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, kDiskToolFailed);
  EXPECT_TRUE(host.files == fixture()) << "a refused command changed a file";
  // Stricter than comparing the files: a command that wrote something and then put the old bytes
  // back would pass the comparison above but not this count. The checks therefore have to come
  // before the first write.
  EXPECT_EQ(host.count_calls("write"), 0);
  EXPECT_EQ(host.open_handles(), 0);
  EXPECT_TRUE(host.misuse.empty());
}

// Wrong word counts give the bare usage line of the command, while bad values give a "vfimg-disk:"
// reason. In import, a lone word after RAW that names no media type is taken as the disk name, but
// with two words the first must be a media type, so "3D" followed by NAME is refused as media.
// --force does not lift the refusal to write a file onto itself.
const RefusalCase kRefusals[] = {
    {"NoCommand", {}, kUsage},
    {"UnknownCommand",
     {"format", "disk.d88"},
     "vfimg-disk: unknown command 'format' (see vfimg-disk --help)\n"},
    {"NewWithoutArguments", {"new"}, "usage: vfimg-disk new FILE 2D|2DD|2HD [NAME] [--force]\n"},
    {"NewWithTooMany",
     {"new", "n.d88", "2D", "N", "X"},
     "usage: vfimg-disk new FILE 2D|2DD|2HD [NAME] [--force]\n"},
    {"AddWithoutMedia", {"add", "disk.d88"}, "usage: vfimg-disk add FILE 2D|2DD|2HD [NAME]\n"},
    {"AddTakesNoForce",
     {"add", "disk.d88", "2D", "N", "--force"},
     "usage: vfimg-disk add FILE 2D|2DD|2HD [NAME]\n"},
    {"ListWithoutFile", {"list"}, "usage: vfimg-disk list FILE... [--json]\n"},
    {"NameWithoutName", {"name", "disk.d88", "1"}, "usage: vfimg-disk name FILE N NAME\n"},
    {"ProtectYes",
     {"protect", "disk.d88", "1", "yes"},
     "usage: vfimg-disk protect FILE N on|off\n"},
    {"ProtectOnInCapitals",
     {"protect", "disk.d88", "1", "ON"},
     "usage: vfimg-disk protect FILE N on|off\n"},
    {"ExtractWithoutOut",
     {"extract", "disk.d88", "1"},
     "usage: vfimg-disk extract FILE N OUT [--force]\n"},
    {"RemoveWithoutNumber", {"remove", "disk.d88"}, "usage: vfimg-disk remove FILE N\n"},
    {"CheckWithoutFile", {"check"}, "usage: vfimg-disk check FILE... [--json]\n"},
    {"HelpOfAnUnknownCommand",
     {"help", "format"},
     "vfimg-disk: unknown command 'format' (see vfimg-disk --help)\n"},
    {"HelpOfTwoCommands", {"help", "list", "check"}, "usage: vfimg-disk help [COMMAND]\n"},

    {"UnknownMedia",
     {"new", "n.d88", "3D"},
     "vfimg-disk: unknown media type '3D' (2D, 2DD or 2HD)\n"},
    {"NameTooLongForNew",
     {"new", "n.d88", "2D", "ABCDEFGHIJKLMNOPQ"},
     "vfimg-disk: disk name 'ABCDEFGHIJKLMNOPQ' is longer than 16 characters\n"},
    {"NewOverAnExistingFile",
     {"new", "disk.d88", "2HD"},
     "vfimg-disk: disk.d88 exists (use --force to replace it)\n"},
    {"AddToAMissingFile",
     {"add", "missing.d88", "2D"},
     "vfimg-disk: cannot open missing.d88: No such file or directory\n"},
    {"AddToAFileCutShort",
     {"add", "cut.d88", "2D"},
     "vfimg-disk: cut.d88: image sizes do not add up to the file's length (see vfimg-disk "
     "check)\n"},
    {"AddToAFileWithBytesAfterItsImages",
     {"add", "tail.d88", "2D"},
     "vfimg-disk: tail.d88: image sizes do not add up to the file's length (see vfimg-disk "
     "check)\n"},
    {"AddAfter256Images",
     {"add", "full.d88", "2D"},
     "vfimg-disk: full.d88 already holds 256 images, the most the n: word can select\n"},
    {"ListAMissingFile",
     {"list", "missing.d88"},
     "vfimg-disk: cannot open missing.d88: No such file or directory\n"},
    {"CheckAMissingFile",
     {"check", "missing.d88"},
     "vfimg-disk: cannot open missing.d88: No such file or directory\n"},
    {"ImageNumberZero", {"name", "disk.d88", "0", "X"}, "vfimg-disk: '0' is not an image number\n"},
    {"ImageNumberWithSign",
     {"protect", "disk.d88", "+1", "on"},
     "vfimg-disk: '+1' is not an image number\n"},
    {"ImageNumberWithColon",
     {"extract", "disk.d88", "2:", "o.d88"},
     "vfimg-disk: '2:' is not an image number\n"},
    {"ImageNumberEmpty", {"remove", "disk.d88", ""}, "vfimg-disk: '' is not an image number\n"},
    {"ImageNumberHuge",
     {"remove", "disk.d88", "99999999999"},
     "vfimg-disk: '99999999999' is not an image number\n"},
    {"ImagePastTheLast",
     {"name", "disk.d88", "3", "X"},
     "vfimg-disk: disk.d88 has no image 3 (it holds 2 images)\n"},
    {"ImagePastTheOnly",
     {"protect", "one.d88", "2", "on"},
     "vfimg-disk: one.d88 has no image 2 (it holds 1 image)\n"},
    {"NameTooLong",
     {"name", "disk.d88", "1", "ABCDEFGHIJKLMNOPQ"},
     "vfimg-disk: disk name 'ABCDEFGHIJKLMNOPQ' is longer than 16 characters\n"},
    {"NameOfACutHeader",
     {"name", "tail.d88", "2", "X"},
     "vfimg-disk: image 2 of tail.d88 is damaged: header cut short: 100 of 688 bytes before the "
     "end of the file\n"},
    {"ExtractOntoItself",
     {"extract", "disk.d88", "1", "disk.d88", "--force"},
     "vfimg-disk: disk.d88 is the DiskFile itself\n"},
    {"ExtractOverAnExistingFile",
     {"extract", "disk.d88", "1", "one.d88"},
     "vfimg-disk: one.d88 exists (use --force to replace it)\n"},
    {"ExtractAnImageCutShort",
     {"extract", "cut.d88", "1", "o.d88"},
     "vfimg-disk: image 1 of cut.d88 is damaged: image size 348848 runs 100 bytes past the end "
     "of the file\n"},
    {"RemoveTheOnlyImage",
     {"remove", "one.d88", "1"},
     "vfimg-disk: image 1 is the only image of one.d88 (delete the file instead)\n"},

    {"ImportWithoutDump",
     {"import", "n.d88"},
     "usage: vfimg-disk import FILE RAW [2D|2DD|2HD] [NAME] [--force|--append]\n"},
    {"ImportAppendedAndForced",
     {"import", "disk.d88", "dump.img", "--append", "--force"},
     "usage: vfimg-disk import FILE RAW [2D|2DD|2HD] [NAME] [--force|--append]\n"},
    {"ImportWithUnknownMediaBeforeAName",
     {"import", "n.d88", "dump.img", "3D", "NAME"},
     "vfimg-disk: unknown media type '3D' (2D, 2DD or 2HD)\n"},
    {"ImportNameTooLong",
     {"import", "n.d88", "dump.img", "ABCDEFGHIJKLMNOPQ"},
     "vfimg-disk: disk name 'ABCDEFGHIJKLMNOPQ' is longer than 16 characters\n"},
    {"ImportAMissingDump",
     {"import", "n.d88", "missing.img"},
     "vfimg-disk: cannot open missing.img: No such file or directory\n"},
    {"ImportADumpOfNoMediaSize",
     {"import", "n.d88", "short.img"},
     "vfimg-disk: short.img holds 1000 bytes; a sector dump holds 327680 (2D), 655360 (2DD) or "
     "1025024 (2HD)\n"},
    {"ImportAnEmptyDump",
     {"import", "n.d88", "empty.d88", "2D"},
     "vfimg-disk: empty.d88 holds 0 bytes; a 2D sector dump holds 327680\n"},
    {"ImportADumpOfOtherMedia",
     {"import", "n.d88", "dump.img", "2HD"},
     "vfimg-disk: dump.img holds 327680 bytes; a 2HD sector dump holds 1025024\n"},
    {"ImportOverAnExistingFile",
     {"import", "one.d88", "dump.img"},
     "vfimg-disk: one.d88 exists (use --force to replace it)\n"},
    {"ImportOntoItsDump",
     {"import", "dump.img", "dump.img", "--force"},
     "vfimg-disk: dump.img is both the DiskFile and the dump\n"},
    {"ImportAppendedToAFileCutShort",
     {"import", "cut.d88", "dump.img", "--append"},
     "vfimg-disk: cut.d88: image sizes do not add up to the file's length (see vfimg-disk "
     "check)\n"},
    {"ImportAppendedToAMissingFile",
     {"import", "missing.d88", "dump.img", "--append"},
     "vfimg-disk: cannot open missing.d88: No such file or directory\n"},
    {"ExportWithoutDump",
     {"export", "disk.d88", "1"},
     "usage: vfimg-disk export FILE N RAW [--force] [--fill XX]\n"},
    {"ExportFillWithoutValue",
     {"export", "disk.d88", "1", "o.img", "--fill"},
     "usage: vfimg-disk export FILE N RAW [--force] [--fill XX]\n"},
    {"ExportFillOfThreeDigits",
     {"export", "disk.d88", "1", "o.img", "--fill", "E5E"},
     "vfimg-disk: 'E5E' is not a fill byte (one or two hex digits)\n"},
    {"ExportFillNotHex",
     {"export", "disk.d88", "1", "o.img", "--fill", "G"},
     "vfimg-disk: 'G' is not a fill byte (one or two hex digits)\n"},
    {"ExportOverAnExistingFile",
     {"export", "disk.d88", "1", "dump.img"},
     "vfimg-disk: dump.img exists (use --force to replace it)\n"},
    {"ExportOntoItself",
     {"export", "disk.d88", "1", "disk.d88", "--force"},
     "vfimg-disk: disk.d88 is the DiskFile itself\n"},
    {"ExportAnImageCutShort",
     {"export", "cut.d88", "1", "o.img"},
     "vfimg-disk: image 1 of cut.d88 is damaged: image size 348848 runs 100 bytes past the end "
     "of the file\n"},
    {"ExportACutHeader",
     {"export", "tail.d88", "2", "o.img"},
     "vfimg-disk: image 2 of tail.d88 is damaged: header cut short: 100 of 688 bytes before the "
     "end of the file\n"},
    {"ExportFromAnEmptyFile",
     {"export", "empty.d88", "1", "o.img"},
     "vfimg-disk: empty.d88 has no image 1 (it holds 0 images)\n"},
    {"ExportAnUnknownMedia",
     {"export", "odd.d88", "1", "o.img"},
     "vfimg-disk: image 1 of odd.d88 has the unknown media type 0x30\n"},
};

// Names each test after its case, so a failure reads as, for example, AddAfter256Images and not as
// an index into the table.
INSTANTIATE_TEST_SUITE_P(Commands, DiskToolRefusal, testing::ValuesIn(kRefusals),
                         [](const auto& info) { return info.param.name; });

// Every change: exactly the bytes expected in the file changed, all other
// files as they were, no temporary file left.
struct ChangeCase {
  std::string name;
  std::vector<std::string> args;
  std::string file;  // the file the command writes
  // A function and not a stored vector, so an expected image is built when its own test asks for
  // it and the table does not carry a copy of each one.
  std::function<Bytes()> expected;
  // Empty for commands that print nothing on success. add and import with --append print the new
  // image's number, so their cases set it.
  std::string out = "";
};

class DiskToolChange : public testing::TestWithParam<ChangeCase> {};

TEST_P(DiskToolChange, WritesExactlyTheExpectedBytes) {
  const ChangeCase& c = GetParam();
  MemoryHost host;
  host.files = fixture();
  ToolRun r = run_tool(host, c.args);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.status, kDiskToolOk);
  Files expected = fixture();
  // Adds the entry when the command creates a file such as n.d88 and replaces it when the command
  // changes one, so a single comparison covers both kinds.
  expected[c.file] = c.expected();
  // The loop below looks up only the expected names and would not notice an extra file, such as a
  // temporary one. The equal count together with the lookup of each name rules out both leftovers
  // and losses.
  ASSERT_EQ(host.files.size(), expected.size()) << "a file was left behind or lost";
  for (const auto& [name, bytes] : expected) {
    // Must come before the index operator, which would insert an empty entry for an absent name. A
    // lost empty.d88 would then compare equal to the empty file it should be.
    ASSERT_EQ(host.files.count(name), 1u) << name;
    EXPECT_TRUE(host.files[name] == bytes) << name << " differs";
  }
  EXPECT_EQ(host.open_handles(), 0);
  EXPECT_TRUE(host.misuse.empty());
}

// Offsets in disk.d88 are those of image 2 at 348848, so its protection byte is at 348848 + 0x1A =
// 348874. The cases also fix how words are read: media types in lower case are accepted, and
// --force may stand before or after the other words. The forced import gives no name, so its
// result is kOne with the name field zeroed.
const ChangeCase kChanges[] = {
    {"New2D", {"new", "n.d88", "2D"}, "n.d88", [] { return image(MediaType::k2D); }},
    {"New2DDNamed",
     {"new", "n.d88", "2dd", "WORK DISK"},
     "n.d88",
     [] { return image(MediaType::k2DD, "WORK DISK"); }},
    {"New2HDWithSixteenCharacters",
     {"new", "n.d88", "2HD", "ABCDEFGHIJKLMNOP"},
     "n.d88",
     [] { return image(MediaType::k2HD, "ABCDEFGHIJKLMNOP"); }},
    {"NewForcedOverAnExistingFile",
     {"new", "--force", "disk.d88", "2DD"},
     "disk.d88",
     [] { return image(MediaType::k2DD); }},
    {"AddAThirdImage",
     {"add", "disk.d88", "2DD", "THIRD"},
     "disk.d88",
     [] { return cat(kDisk, image(MediaType::k2DD, "THIRD")); },
     "3\n"},
    {"AddToAnEmptyFile",
     {"add", "empty.d88", "2D"},
     "empty.d88",
     [] { return image(MediaType::k2D); },
     "1\n"},
    {"NameTheSecondImage",
     {"name", "disk.d88", "2", "RENAMED"},
     "disk.d88",
     [] { return with_name(kDisk, kOne.size(), "RENAMED"); }},
    {"NameShorterThanBefore",
     {"name", "disk.d88", "1", "A"},
     "disk.d88",
     [] { return with_name(kDisk, 0, "A"); }},
    {"NameCleared",
     {"name", "disk.d88", "1", ""},
     "disk.d88",
     [] { return with_name(kDisk, 0, ""); }},
    {"ProtectOn",
     {"protect", "disk.d88", "2", "on"},
     "disk.d88",
     [] { return with_byte(kDisk, kOne.size() + 0x1A, 0x10); }},
    {"ProtectOffIsAlreadyOff",
     {"protect", "disk.d88", "1", "off"},
     "disk.d88",
     [] { return kDisk; }},
    {"ExtractTheSecondImage",
     {"extract", "disk.d88", "2", "out.d88"},
     "out.d88",
     [] { return kTwo; }},
    {"ExtractForcedOverAFile",
     {"extract", "disk.d88", "1", "one.d88", "--force"},
     "one.d88",
     [] { return kOne; }},
    {"RemoveTheFirstImage", {"remove", "disk.d88", "1"}, "disk.d88", [] { return kTwo; }},
    {"RemoveTheSecondImage", {"remove", "disk.d88", "2"}, "disk.d88", [] { return kOne; }},
    {"RemoveACutHeaderRepairsTheFile",
     {"remove", "tail.d88", "2"},
     "tail.d88",
     [] { return kOne; }},
    {"ImportADump", {"import", "n.d88", "dump.img", "2D", "ONE"}, "n.d88", [] { return kOne; }},
    {"ImportTakesTheMediaFromTheSize",
     {"import", "n.d88", "dump.img", "ONE"},
     "n.d88",
     [] { return kOne; }},
    {"ImportForcedOverAFile",
     {"import", "--force", "disk.d88", "dump.img", "2d"},
     "disk.d88",
     [] { return with_name(kOne, 0, ""); }},
    {"ImportAppended",
     {"import", "disk.d88", "dump.img", "ONE", "--append"},
     "disk.d88",
     [] { return cat(kDisk, kOne); },
     "3\n"},
    {"ExportTheFirstImage", {"export", "disk.d88", "1", "o.img"}, "o.img", [] { return kOneDump; }},
    {"ExportASoundImageIgnoresTheFill",
     {"export", "disk.d88", "2", "o.img", "--fill", "0"},
     "o.img",
     [] { return dump_of(MediaType::k2HD); }},
    {"ExportForcedOverAFile",
     {"export", "disk.d88", "2", "dump.img", "--force"},
     "dump.img",
     [] { return dump_of(MediaType::k2HD); }},
};

// Each case becomes its own test with a new host, so the cases do not depend on their order.
INSTANTIATE_TEST_SUITE_P(Commands, DiskToolChange, testing::ValuesIn(kChanges),
                         [](const auto& info) { return info.param.name; });

// Only 0x00 means writable here, and off must write exactly that whichever value was there before.
// kDisk has 0x00 at 0x1A of image 1, so after the command the file must equal it again.
TEST(DiskToolProtect, OffClearsAnyProtectionValue) {
  for (uint8_t value : {0x10, 0x01, 0xFF}) {
    MemoryHost host;
    host.files["d.d88"] = with_byte(kDisk, 0x1A, value);
    EXPECT_EQ(run_tool(host, {"protect", "d.d88", "1", "off"}).status, kDiskToolOk);
    // The value is widened to int for the message because a uint8_t would be streamed as a
    // character.
    EXPECT_TRUE(host.files["d.d88"] == kDisk) << int{value};
  }
}

TEST(DiskToolNameAndProtect, ChangeTheHeaderInPlace) {
  MemoryHost host;
  host.files["d.d88"] = kDisk;
  run_tool(host, {"name", "d.d88", "2", "X"});
  run_tool(host, {"protect", "d.d88", "2", "on"});
  // The replace recipe would open a temporary file beside the DiskFile and rename it. Neither may
  // happen for a header change, which is meant to touch the bytes where they lie.
  EXPECT_EQ(host.count_calls("open d.d88.tmp"), 0);
  EXPECT_EQ(host.count_calls("rename"), 0);
  std::vector<std::string> writes;
  for (const std::string& call : host.file_calls) {
    // Seeks are collected along with writes, so a separate seek before a write would make the list
    // differ from the expected one. Each write has to carry its own offset.
    if (call.rfind("write", 0) == 0 || call.rfind("seek", 0) == 0) writes.push_back(call);
  }
  std::string base = std::to_string(kOne.size());
  std::string protect = std::to_string(kOne.size() + 0x1A);
  // Image 2 starts at 348848. The name goes out as the whole 26-byte field although "X" is one
  // character, so name and padding change in the same write; protection is the single byte at
  // 348874.
  std::vector<std::string> expected = {"write d.d88 26 at " + base, "write d.d88 1 at " + protect};
  EXPECT_EQ(writes, expected);
}

// Disk names follow the katakana rule of stored names: in a UTF-8 locale a
// half-width katakana character is one stored byte, and the 16-byte limit
// counts those bytes; elsewhere the typed bytes are stored as they are.
TEST(DiskToolDiskNames, FollowTheKatakanaRuleOfTheLocale) {
  const std::string game = "\xEF\xBD\xB9\xEF\xBE\x9E\xEF\xBD\xB0\xEF\xBE\x91";  // ｹﾞｰﾑ
  // Each character of three UTF-8 bytes becomes one: EF BD xx is stored as xx, and EF BE xx as xx
  // + 0x40. So EF BD B9 gives B9 and EF BE 9E gives DE, and the 12 typed bytes shrink to 4.
  const std::string game_bytes = "\xB9\xDE\xB0\xD1";
  std::string sixteen;
  // Exactly at the limit where names are UTF-8, as 48 typed bytes become 16 stored ones. One more
  // letter makes 17 and is refused. Where names are not UTF-8 the same text counts as 48 bytes and
  // is refused, while the 12 bytes of the shorter name still fit and are stored as typed.
  for (int i = 0; i < 16; ++i) sixteen += "\xEF\xBD\xB1";  // ｱ, 48 UTF-8 bytes
  struct NameCase {
    bool utf8;
    std::vector<std::string> args;
    std::string stored;  // "" when refused
    std::string listed;
  };
  const NameCase cases[] = {
      {true, {"new", "n.d88", "2D", game}, game_bytes, "1: \"" + game + "\" 2D"},
      {true, {"new", "n.d88", "2D", sixteen}, std::string(16, '\xB1'), "1: \"" + sixteen + "\" 2D"},
      {true, {"new", "n.d88", "2D", sixteen + "A"}, "", ""},
      {false, {"new", "n.d88", "2D", sixteen}, "", ""},
      {false, {"new", "n.d88", "2D", game}, game, "1: \"" + game + "\" 2D"},
      {false, {"new", "n.d88", "2D", "\xB9\xDE"}, "\xB9\xDE", "1: \"\xB9\xDE\" 2D"},
      {true, {"import", "n.d88", "r.raw", game}, game_bytes, "1: \"" + game + "\" 2D"},
  };
  for (const NameCase& c : cases) {
    // Word 3 is the disk name in both command forms used here: new FILE MEDIA NAME and import FILE
    // RAW NAME. A case with another layout would break the label, the expected message and the
    // later name command.
    SCOPED_TRACE(c.args[3] + (c.utf8 ? " (UTF-8)" : " (C)"));
    MemoryHost host;
    host.utf8_names = c.utf8;
    // A 2D dump whose FAT (H:1 C:18 R:14) reserves its own track, clusters
    // 74 and 75: it holds a file system, so import has nothing to warn of.
    host.files["r.raw"] = Bytes(327680, 0);
    // Head 1 of cylinder 18 is track 37 in dump order and record 14 is index 13 on it, so the FAT
    // is sector 37 * 16 + 13 = 605 and starts at byte 154880. The FAT has one byte per cluster, so
    // the cluster number is added directly.
    const size_t fat = ((18 * 2 + 1) * 16 + 13) * 256;
    host.files["r.raw"][fat + 74] = host.files["r.raw"][fat + 75] = 0xFE;
    ToolRun r = run_tool(host, c.args);
    if (c.stored.empty()) {
      EXPECT_EQ(r.status, kDiskToolFailed);
      EXPECT_EQ(r.err, "vfimg-disk: disk name '" + c.args[3] + "' is longer than 16 characters\n");
      // A refused name must be found before the file is created; not even an empty n.d88 may
      // appear.
      EXPECT_EQ(host.files.count("n.d88"), 0u);
      continue;
    }
    ASSERT_EQ(r.status, kDiskToolOk) << r.err;
    // Takes 17 bytes, one more than the longest name, so the check also covers the zero that must
    // follow a name of 16 bytes.
    Bytes field(host.files["n.d88"].begin(), host.files["n.d88"].begin() + 17);
    Bytes expected(c.stored.begin(), c.stored.end());
    expected.resize(17, 0);
    EXPECT_EQ(field, expected);
    ToolRun list = run_tool(host, {"list", "n.d88"});
    // Compares the list line up to its first comma: number, name and media type. The stored bytes
    // must come back as the characters typed, so this tests the conversion in the other direction.
    // None of the names used may contain a comma.
    EXPECT_EQ(list.out.substr(0, list.out.find(',')), c.listed);
    // Renaming the image to the name it already has must leave the field unchanged, which shows
    // that name converts the typed text the same way as new and import do.
    ASSERT_EQ(run_tool(host, {"name", "n.d88", "1", c.args[3]}).status, kDiskToolOk);
    EXPECT_TRUE(std::equal(field.begin(), field.end(), host.files["n.d88"].begin()));
  }
}

// A DiskFile exercising every kind of line list prints.
Bytes list_fixture() {
  ImageBuilder files(MediaType::k2D, "WORK");
  files.add_file("A.BAS", Bytes(100, 1));
  // 3000 bytes need two clusters of 2048 and the file before needs one, so the free clusters fall
  // from 157 to the 154 that list is expected to print.
  files.add_file("B.BIN", Bytes(3000, 2), 0, 0xC000);
  // The entry is written as a real file first and then marked deleted through the first byte of
  // its name. list must skip it and count 2 files, not 3.
  files.set_entry(2, "C.TXT", 0, 0xFF);
  files.entry(2)[0] = kEntryDeleted;
  ImageBuilder fat(MediaType::k2DD);
  // Spoils one byte of the second FAT copy only. The image still mounts and shows its free
  // clusters, with the difference reported as damage.
  fat.set_fat_copy(2, 7, 0x00);
  ImageBuilder lost(MediaType::k2D, "LOST");
  lost.remove_track(1, 18);  // the directory and FAT track
  ImageBuilder media(MediaType::k2D);
  media.set_media_byte(0x30);
  // The two tracks taken out hold neither FAT nor directory, so the image still mounts. It also
  // gives list two problems, of which it prints the first and counts the other as "(and 1 more)".
  // The image shrinks by 2 * 4352 bytes to 340144.
  ImageBuilder data(MediaType::k2D, "HOLES");
  data.remove_track(0, 1);
  data.remove_track(0, 2);
  Bytes protected_hd = with_byte(image(MediaType::k2HD, "BACKUP"), 0x1A, 0x10);
  Bytes odd_name = fat.bytes();
  // Writes a control character into the name field of the 2DD image. list must print it as a
  // question mark and not send it to the terminal.
  std::copy_n("A\aB", 3, odd_name.begin());
  Bytes file = join_images(
      {files.bytes(), protected_hd, odd_name, lost.bytes(), media.bytes(), data.bytes()});
  return with_tail(file, 100);
}

TEST(DiskToolList, OneLinePerImageWithWhatIsWrong) {
  MemoryHost host;
  host.files["d.d88"] = list_fixture();
  ToolRun r = run_tool(host, {"list", "d.d88"});
  // Images 3 and 6 are damaged and yet mount, so their lines show files and free clusters as well
  // as the damage. Images 4 and 5 say that they do not mount, and the 100 bytes at the end have no
  // header to take a name or size from, so their line holds just the damage.
  EXPECT_EQ(r.out,
            "1: \"WORK\" 2D, writable, 348848 bytes, 2 files, 154 free clusters\n"
            "2: \"BACKUP\" 2HD, protected, 1089776 bytes, 0 files, 152 free clusters\n"
            "3: \"A?B\" 2DD, writable, 697008 bytes, 0 files, 158 free clusters; damaged: FAT "
            "copy 2 differs from copy 1\n"
            "4: \"LOST\" 2D, writable, 344496 bytes, does not mount; damaged: track H:1 C:18 is "
            "missing (table entry 0)\n"
            "5: \"\" media 0x30, writable, 348848 bytes, does not mount; damaged: unknown media "
            "type 0x30; its tracks are not checked\n"
            "6: \"HOLES\" 2D, writable, 340144 bytes, 0 files, 157 free clusters; damaged: track "
            "H:0 C: 1 is missing (table entry 0) (and 1 more)\n"
            "7: damaged: header cut short: 100 of 688 bytes before the end of the file\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, kDiskToolProblems);  // images 4, 5 and 7 do not mount
  EXPECT_EQ(host.count_calls("write"), 0);
  EXPECT_EQ(host.open_handles(), 0);
  EXPECT_TRUE(host.misuse.empty());
  // Each image's header and its FAT and directory track, nothing more.
  size_t read = 0;
  for (const std::string& call : host.file_calls) {
    // A logged read begins with "read d.d88 ", which is 11 characters, and the byte count follows;
    // stoul stops at the first character that is no digit. Another file name in this test needs
    // another length here.
    if (call.rfind("read d.d88 ", 0) == 0) read += std::stoul(call.substr(11));
  }
  // The largest share is the 2HD image with 688 bytes of header and a track of 7072, or 7760 in
  // all, so 10000 for each of the 7 entries leaves some room. Reading whole images would come to
  // about 3.2 million bytes.
  EXPECT_LT(read, 7 * 10000u) << "of " << host.files["d.d88"].size();
}

TEST(DiskToolList, AnEmptyFileHoldsNoImages) {
  MemoryHost host;
  // The file exists with no bytes in it, which differs from an absent file: list can open it and
  // reports what it found with status 1, not 2.
  host.files["e.d88"] = {};
  ToolRun r = run_tool(host, {"list", "e.d88"});
  EXPECT_EQ(r.out, "no images\n");
  EXPECT_EQ(r.status, kDiskToolProblems);
}

// list ends with status 1 unless every image mounts, so a script can tell a
// DiskFile from any other file.
TEST(DiskToolList, StatusSaysWhetherEveryImageMounts) {
  Bytes sound = image(MediaType::k2D, "A");
  Bytes unknown_media = with_byte(sound, 0x1B, 0x30);
  // Image size fields that end inside the header the file holds whole.
  Bytes size_zero = with_byte(with_byte(with_byte(sound, 0x1C, 0), 0x1D, 0), 0x1E, 0);
  // The size field is little-endian, and 348848 is 0x000552B0, so its fourth byte is already zero
  // and clearing three makes the size 0. Setting the first byte then gives 100, still less than
  // the 688 bytes of the header.
  Bytes size_100 = with_byte(size_zero, 0x1C, 100);
  const struct {
    const char* what;
    Bytes file;
    int status;
  } cases[] = {
      {"one sound image", sound, kDiskToolOk},
      {"two sound images", join_images({sound, image(MediaType::k2HD, "B")}), kDiskToolOk},
      {"a text file", Bytes{'h', 'e', 'l', 'l', 'o', '\n'}, kDiskToolProblems},
      {"an image of unknown media", unknown_media, kDiskToolProblems},
      {"an image size of 0", size_zero, kDiskToolProblems},
      {"an image size of 100", size_100, kDiskToolProblems},
      {"a sound image, then one that does not mount", join_images({sound, unknown_media}),
       kDiskToolProblems},
  };
  for (const auto& c : cases) {
    MemoryHost host;
    host.files["d.d88"] = c.file;
    EXPECT_EQ(run_tool(host, {"list", "d.d88"}).status, c.status) << c.what;
  }
}

struct CheckRunCase {
  std::string name;
  Bytes file;
  std::string out;
  int status;
};

class DiskToolCheck : public testing::TestWithParam<CheckRunCase> {};

TEST_P(DiskToolCheck, PrintsProblemsAndASummary) {
  MemoryHost host;
  host.files["d.d88"] = GetParam().file;
  ToolRun r = run_tool(host, {"check", "d.d88"});
  EXPECT_EQ(r.out, GetParam().out);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, GetParam().status);
  // check must leave the file byte for byte as it was, also when it finds damage.
  EXPECT_TRUE(host.files["d.d88"] == GetParam().file);
}

// Empty files as SAVE stores them (start cluster 0xFF) and with another end
// mark as start: sound, so notes and status 0.
Bytes empty_files() {
  ImageBuilder b(MediaType::k2D, "E");
  b.add_file("A.DAT", {});
  b.add_file("B.DAT", {});
  // Both entries have their start cluster overwritten after add_file, so the test decides what the
  // directory says for a file without data. check reports each value as a note, and notes neither
  // count as problems nor change the status.
  b.entry(0)[kEntryStartClusterOffset] = 0xFF;
  b.entry(1)[kEntryStartClusterOffset] = 0xC0;
  return b.bytes();
}

// Addresses are offsets in the file. In the cut image the last sector's header is at 0x552B0 - 272
// = 0x551A0 and its track starts at 0x552B0 - 4352 = 0x541B0, so one cut of 100 bytes shows as
// three problems. In the empty files, track H:1 C:18 starts at 0x277B0; 16 bytes of sector header
// and 10 of the entry lead to 0x277CA, and the next entry lies 16 further on.
const CheckRunCase kCheckRuns[] = {
    {"Healthy", kDisk, "2 images, no problems\n", kDiskToolOk},
    {"EmptyFiles", empty_files(),
     "image 1 at 0x000277CA: note: file \"A      DAT\" is empty (start cluster 0xFF)\n"
     "image 1 at 0x000277DA: note: file \"B      DAT\" is empty (start cluster 0xC0)\n"
     "1 image, no problems, 2 notes\n",
     kDiskToolOk},
    {"OneImage", kOne, "1 image, no problems\n", kDiskToolOk},
    {"Damaged", cut(kOne, 100),
     "image 1 at 0x0000001C: image size 348848 runs 100 bytes past the end of the file\n"
     "image 1 at 0x000551A0: track H:1 C:39 sector 16 of 16 runs into the end of the file\n"
     "image 1 at 0x000541B0: track H:1 C:39 has no record 16\n"
     "1 image, 3 problems\n",
     kDiskToolProblems},
    {"OneProblem", with_tail(kOne, 1),
     "image 2 at 0x000552B0: header cut short: 1 of 688 bytes before the end of the file\n"
     "2 images, 1 problem\n",
     kDiskToolProblems},
    {"Empty",
     {},
     "file at 0x00000000: the file is empty: it holds no image\n0 images, 1 problem\n",
     kDiskToolProblems},
};

INSTANTIATE_TEST_SUITE_P(Files, DiskToolCheck, testing::ValuesIn(kCheckRuns),
                         [](const auto& info) { return info.param.name; });

// Export of a damaged image: each sector vfimg cannot read is dumped as the
// fill and named on standard error, the rest as the image holds it, status 1.
struct Filled {
  int h, c, r;
  // Goes into the middle of the expected line, between the address and the semicolon, so it has to
  // be the tool's exact wording.
  std::string why;
};

struct DamagedExportCase {
  std::string name;
  MediaType media;
  // Applied to a second builder of the same media, while an untouched one supplies the data
  // expected for the readable sectors.
  std::function<void(ImageBuilder&)> damage;
  std::vector<Filled> filled;  // in dump order
  // Without a value the command runs without --fill, and the test expects the default 0xE5.
  std::optional<uint8_t> fill = std::nullopt;
};

// A missing track is reported sector by sector, not as one line, so a 16-sector track yields 16
// expected lines, records 1 to 16 in order.
std::vector<Filled> whole_track(int h, int c, int sectors) {
  std::vector<Filled> all;
  for (int r = 1; r <= sectors; ++r) all.push_back({h, c, r, "lies on a missing track"});
  return all;
}

class DiskToolDamagedExport : public testing::TestWithParam<DamagedExportCase> {};

TEST_P(DiskToolDamagedExport, FillsAndReportsEverySectorItCannotRead) {
  const DamagedExportCase& c = GetParam();
  ImageBuilder sound(c.media);
  ImageBuilder damaged(c.media);
  c.damage(damaged);
  uint8_t fill = c.fill.value_or(0xE5);
  Bytes expected = dump_of(sound);
  std::string err;
  for (const Filled& f : c.filled) {
    // Starts from the dump of the sound image and overwrites just the listed sectors. A sector
    // that export filled without reason, or left out so that the rest moved up, makes the dumps
    // differ.
    expected = filled(expected, sound.geometry(), f.h, f.c, f.r, fill);
    char line[128];
    // Cylinder and record are padded to two columns as the tool prints them, and the order of the
    // list is the order of the lines. snprintf would cut a line that exceeds the 127 usable
    // characters, so a much longer reason needs a larger buffer.
    std::snprintf(line, sizeof line,
                  "vfimg-disk: sector H:%d C:%2d R:%2d %s; dumped as 256 bytes of 0x%02X\n", f.h,
                  f.c, f.r, f.why.c_str(), fill);
    err += line;
  }
  std::vector<std::string> args = {"export", "d.d88", "1", "d.img"};
  if (c.fill) {
    char word[3];
    // Two lower-case digits and the closing zero fill the three characters. 0xAB is passed as
    // "ab", so the case also shows that lower-case hex digits are accepted.
    std::snprintf(word, sizeof word, "%02x", *c.fill);
    args.insert(args.end(), {"--fill", word});
  }
  MemoryHost host;
  host.files["d.d88"] = damaged.bytes();
  ToolRun r = run_tool(host, args);
  EXPECT_EQ(r.err, err);
  EXPECT_EQ(r.out, "");
  // The dump is complete in size and is kept, but the status is 1 and not 0, so a script can tell
  // that some of its sectors hold fill.
  EXPECT_EQ(r.status, kDiskToolProblems);
  EXPECT_TRUE(host.files["d.img"] == expected);
  EXPECT_EQ(host.files.size(), 2u) << "a file was left behind";
  EXPECT_EQ(host.open_handles(), 0);
}

const DamagedExportCase kDamagedExports[] = {
    {"MissingTrack", MediaType::k2DD, [](ImageBuilder& b) { b.remove_track(0, 5); },
     whole_track(0, 5, 16)},
    {"SectorOf512Bytes",
     MediaType::k2D,
     [](ImageBuilder& b) {
       b.set_sector_data_size({1, 3, 7}, 512);
     },
     {{1, 3, 7, "has 512 data bytes, not 256"}},
     0x00},
    {"MissingRecord",
     MediaType::k2HD,
     [](ImageBuilder& b) {
       // Renumbers record 4 as 30. The sector's data is still on the track, but no sector answers
       // to record 4 now, so export must fill that place; record 30 lies beyond the 26 of the
       // media and has no place in a dump.
       b.set_sector_record({0, 2, 4}, 30);
     },
     {{0, 2, 4, "is missing"}}},
    // A longer first sector pushes the last one past the 7072 bytes vfimg
    // loads of a track.
    {"LastSectorPastWhatVfimgLoads",
     MediaType::k2HD,
     [](ImageBuilder& b) {
       // A 2HD track is 26 * 272 = 7072 bytes. With 300 data bytes the first sector is 44 longer,
       // so the last one ends at 7116, beyond the part that is loaded. One change thus makes two
       // sectors unreadable, each for its own reason.
       b.set_sector_data_size({1, 76, 1}, 300);
     },
     {{1, 76, 1, "has 300 data bytes, not 256"}, {1, 76, 26, "is cut off at the end of its track"}},
     0xAB},
    {"TrackAndSector", MediaType::k2D,
     [](ImageBuilder& b) {
       b.remove_track(1, 39);
       b.set_sector_record({0, 0, 1}, 2);  // record 2 twice: the first wins
     },
     [] {
       // The expected sectors must be listed in dump order: cylinder 0 comes before the 16 sectors
       // of cylinder 39.
       std::vector<Filled> f = {{0, 0, 1, "is missing"}};
       for (const Filled& s : whole_track(1, 39, 16)) f.push_back(s);
       return f;
     }()},
};

INSTANTIATE_TEST_SUITE_P(Damage, DiskToolDamagedExport, testing::ValuesIn(kDamagedExports),
                         [](const auto& info) { return info.param.name; });

// Every sector holds bytes of its own, so a sector in the wrong place shows.
// Every sector gets bytes of its own, but for the FAT bytes of the FAT and
// directory track, which keep it reserved: the image still holds a file
// system (an import warns of a dump that does not).
void mark_every_sector(ImageBuilder& b) {
  const DiskGeometry& g = b.geometry();
  test::for_each_sector(g, [&](SectorAddress a) {
    uint8_t* s = b.sector(a);
    for (int i = 0; i < 256; ++i) {
      // The head sets the step between bytes, and cylinder and record set the start; the sum wraps
      // at 256. On H:0 C:0 R:1 the bytes run 11, 13, 15 and so on.
      s[i] = static_cast<uint8_t>(i * (a.head + 2) + a.cylinder * 5 + a.record * 11);
    }
    // The pattern alone can repeat: on one head, C:0 R:6 and C:11 R:1 both start at 66. Writing
    // the address into the first three bytes makes each sector differ from the others.
    s[0] = a.head;
    s[1] = a.cylinder;
    s[2] = a.record;
  });
  for (uint8_t r = 1; r <= g.sectors_per_track; ++r) {
    // Must follow the loop above, which has just overwritten the FAT. Each record of the FAT track
    // is mapped to its cluster and that cluster's FAT byte set to 0xFE. On 2D, records 1 to 8 fall
    // in cluster 74 and 9 to 16 in 75, so the same two bytes are written several times.
    b.sector(g.fat_start)[sector_to_cluster(g, {g.fat_start.head, g.fat_start.cylinder, r})] = 0xFE;
  }
}

// Every sector of image n as vfimg's own mount and sector reads see it.
std::vector<Bytes> sectors_read_by_vfimg(MemoryHost& host, const std::string& path, uint8_t n) {
  // Reads through the mount code and not through export, so the comparison does not rest on the
  // command under test. The handle has to be open before the mount and belongs to this helper,
  // which unmounts first and closes after.
  MountState m;
  m.host = &host;
  m.disk_handle = host.open(path, OpenMode::kRead);
  std::vector<Bytes> sectors;
  EXPECT_TRUE(mount_image(m, n));
  test::for_each_sector(*m.geometry, [&](SectorAddress a) {
    Bytes data(256);
    EXPECT_TRUE(read_sector(m, a, data.data()))
        << +a.head << "," << +a.cylinder << "," << +a.record;
    sectors.push_back(data);
  });
  unmount_image(m);
  host.close(m.disk_handle);
  return sectors;
}

constexpr MediaType kAllMedia[] = {MediaType::k2D, MediaType::k2DD, MediaType::k2HD};

TEST(DiskToolDumps, ExportThenImportGivesTheImageBack) {
  for (MediaType media : kAllMedia) {
    SCOPED_TRACE(static_cast<int>(media));
    ImageBuilder b(media, "ROUND");
    mark_every_sector(b);
    MemoryHost host;
    host.files["d.d88"] = b.bytes();
    ToolRun out = run_tool(host, {"export", "d.d88", "1", "d.img"});
    EXPECT_EQ(out.err, "");
    EXPECT_EQ(out.status, kDiskToolOk);
    // The name is given again because a dump holds no disk name; without it the header would
    // differ. The media type is left out, so it has to be found from the size of the dump.
    ToolRun in = run_tool(host, {"import", "back.d88", "d.img", "ROUND"});
    EXPECT_EQ(in.err, "");
    EXPECT_EQ(in.status, kDiskToolOk);
    EXPECT_TRUE(host.files["back.d88"] == b.bytes()) << "the image came back changed";
  }
}

// An image whose sector headers differ from those of a new image, and whose
// records lie out of order on a track: the import has new headers, but every
// sector reads back as it was.
TEST(DiskToolDumps, ExportThenImportKeepsEverySectorOfAnyLayout) {
  for (MediaType media : kAllMedia) {
    SCOPED_TRACE(static_cast<int>(media));
    ImageBuilder b(media);
    mark_every_sector(b);
    // Swaps records 1 and 2 by way of 99, a number the track does not use. Each call finds its
    // sector by the current record number, so renumbering 1 straight to 2 would leave two sectors
    // with the same number.
    b.set_sector_record({0, 3, 1}, 99);
    b.set_sector_record({0, 3, 2}, 1);
    b.set_sector_record({0, 3, 99}, 2);
    b.set_sector_header_byte({1, 7, 5}, 8, 0x10);  // a status byte
    b.set_sector_header_byte({1, 7, 6}, 6, 0x40);  // a density byte
    MemoryHost host;
    // The image comes second in the file, so both export and the reading helper have to find it
    // behind another image, at an offset other than zero.
    host.files["d.d88"] = cat(image(MediaType::k2D), b.bytes());
    EXPECT_EQ(run_tool(host, {"export", "d.d88", "2", "d.img"}).status, kDiskToolOk);
    EXPECT_EQ(run_tool(host, {"import", "back.d88", "d.img"}).status, kDiskToolOk);
    // The files must differ, since the import writes new headers with the records in order. This
    // guards the test itself: were the two equal, the changes above would have had no effect and
    // the next comparison would show little.
    EXPECT_FALSE(host.files["back.d88"] == b.bytes());
    EXPECT_TRUE(sectors_read_by_vfimg(host, "back.d88", 1) ==
                sectors_read_by_vfimg(host, "d.d88", 2));
  }
}

TEST(DiskToolDumps, ImportThenExportGivesTheDumpBack) {
  for (MediaType media : kAllMedia) {
    SCOPED_TRACE(static_cast<int>(media));
    Bytes dump = dump_of(media);
    // A fixed start value gives the same bytes on each run, so a failure can be repeated. Unsigned
    // arithmetic wraps at 32 bits, and the byte is taken from bit 16 up because the lowest bits of
    // such a generator repeat after a short cycle.
    uint32_t x = 12345;
    for (uint8_t& byte : dump) {
      x = x * 1103515245u + 12345u;
      byte = static_cast<uint8_t>(x >> 16);
    }
    MemoryHost host;
    host.files["d.img"] = dump;
    // Random bytes hold no file system; the image is written all the same.
    EXPECT_EQ(run_tool(host, {"import", "d.d88", "d.img"}).status, kDiskToolProblems);
    // The missing file system concerns the contents only. The sectors of the imported image are
    // sound, so export gives status 0 and no message.
    ToolRun out = run_tool(host, {"export", "d.d88", "1", "back.img"});
    EXPECT_EQ(out.err, "");
    EXPECT_EQ(out.status, kDiskToolOk);
    EXPECT_TRUE(host.files["back.img"] == dump) << "the dump came back changed";
  }
}

// list and check of several DiskFiles: each under its name, every file
// reported even after one failed, the status the worst of them.
struct SeveralFilesCase {
  std::string name;
  std::vector<std::string> args;
  std::string out;
  std::string err;
  int status;
};

class DiskToolSeveralFiles : public testing::TestWithParam<SeveralFilesCase> {};

TEST_P(DiskToolSeveralFiles, ReportsEachUnderItsName) {
  const SeveralFilesCase& c = GetParam();
  MemoryHost host;
  host.files = fixture();
  ToolRun r = run_tool(host, c.args);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.status, c.status);
  EXPECT_TRUE(host.files == fixture());
  EXPECT_EQ(host.open_handles(), 0);
}

// The status is the highest of the single ones: 1 for tail.d88 and 2 for a file that cannot be
// opened give 2. A file that cannot be opened still gets its heading and separating line on the
// result stream, with the reason on the other stream, and the files after it are still reported.
const SeveralFilesCase kSeveralFiles[] = {
    {"CheckAllSound",
     {"check", "disk.d88", "one.d88"},
     "disk.d88:\n2 images, no problems\n\none.d88:\n1 image, no problems\n",
     "",
     kDiskToolOk},
    {"CheckOneDamaged",
     {"check", "tail.d88", "one.d88"},
     "tail.d88:\n"
     "image 2 at 0x000552B0: header cut short: 100 of 688 bytes before the end of the file\n"
     "2 images, 1 problem\n\none.d88:\n1 image, no problems\n",
     "",
     kDiskToolProblems},
    {"CheckMissingIsWorseThanDamaged",
     {"check", "tail.d88", "missing.d88", "one.d88"},
     "tail.d88:\n"
     "image 2 at 0x000552B0: header cut short: 100 of 688 bytes before the end of the file\n"
     "2 images, 1 problem\n\nmissing.d88:\n\none.d88:\n1 image, no problems\n",
     "vfimg-disk: cannot open missing.d88: No such file or directory\n",
     kDiskToolFailed},
    {"ListTwo",
     {"list", "one.d88", "empty.d88"},
     "one.d88:\n1: \"ONE\" 2D, writable, 348848 bytes, 1 file, 156 free clusters\n\n"
     "empty.d88:\nno images\n",
     "",
     kDiskToolProblems},  // an empty file is no DiskFile
    {"ListWithAMissingFile",
     {"list", "missing.d88", "one.d88"},
     "missing.d88:\n\none.d88:\n1: \"ONE\" 2D, writable, 348848 bytes, 1 file, 156 free "
     "clusters\n",
     "vfimg-disk: cannot open missing.d88: No such file or directory\n",
     kDiskToolFailed},
    {"TheSameFileTwice",
     {"check", "one.d88", "one.d88"},
     "one.d88:\n1 image, no problems\n\none.d88:\n1 image, no problems\n",
     "",
     kDiskToolOk},
};

INSTANTIATE_TEST_SUITE_P(Commands, DiskToolSeveralFiles, testing::ValuesIn(kSeveralFiles),
                         [](const auto& info) { return info.param.name; });

// Each writing command, failed at every host file call in turn: it either
// succeeds with the right result or fails with every file as it was.
struct FaultCase {
  std::string name;
  std::vector<std::string> args;
  std::string file;
  std::function<Bytes()> expected;
  // Changes the header in place: after its one write went through, putting
  // the old bytes back needs the host to work again.
  bool in_place = false;
};

class DiskToolFaults : public testing::TestWithParam<FaultCase> {};

// Run n fails the n-th host call, starting from new files each time. A command that makes k calls
// is thus tried with a failure at each of 1 to k, and run k + 1 meets no fault and ends the loop.
TEST_P(DiskToolFaults, AFailedCommandLeavesEveryFileAsItWas) {
  const FaultCase& c = GetParam();
  for (Fault fault : {Fault::kError, Fault::kShort, Fault::kNothing}) {
    bool reached_end = false;
    for (long n = 1; n < 200 && !reached_end; ++n) {
      SCOPED_TRACE("fault " + std::to_string(static_cast<int>(fault)) + " at call " +
                   std::to_string(n));
      MemoryHost inner;
      inner.files = fixture();
      FaultHost host(inner);
      host.fail_at(n, fault);
      ToolRun r = run_tool(host, c.args);
      reached_end = !host.fired();
      Files expected = fixture();
      // A fault need not make the command fail, as it may try again or not depend on that call. If
      // it reports success, though, the result must be complete and right; success with a partly
      // written file is what this branch catches.
      if (r.status == kDiskToolOk) {
        expected[c.file] = c.expected();
      } else {
        EXPECT_EQ(r.status, kDiskToolFailed);
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      }
      // Looks at the inner host directly, so the injected fault cannot affect the comparison. The
      // whole map is compared, which also catches a temporary file left after a failure.
      EXPECT_TRUE(inner.files == expected)
          << (r.status == kDiskToolOk ? "wrong result" : "failed and changed files: " + r.err);
      EXPECT_EQ(inner.open_handles(), 0);
      EXPECT_TRUE(inner.misuse.empty());
    }
    // Without this check a command that makes 200 calls or more would leave the loop at its limit
    // and pass, although its later calls were never failed.
    EXPECT_TRUE(reached_end) << "the command makes more file calls than the test tries";
  }
}

// Shared by both fault tests. name and protect set in_place and are left out of the one with
// lasting faults, because undoing their write takes another call that works.
const FaultCase kFaultCases[] = {
    {"New", {"new", "n.d88", "2D", "N"}, "n.d88", [] { return image(MediaType::k2D, "N"); }},
    {"NewForced",
     {"new", "disk.d88", "2D", "--force"},
     "disk.d88",
     [] { return image(MediaType::k2D); }},
    {"Add",
     {"add", "disk.d88", "2D"},
     "disk.d88",
     [] { return cat(kDisk, image(MediaType::k2D)); }},
    {"Name",
     {"name", "disk.d88", "2", "NEW NAME"},
     "disk.d88",
     [] { return with_name(kDisk, kOne.size(), "NEW NAME"); },
     true},
    {"Protect",
     {"protect", "disk.d88", "1", "on"},
     "disk.d88",
     [] { return with_byte(kDisk, 0x1A, 0x10); },
     true},
    {"Extract", {"extract", "disk.d88", "1", "out.d88"}, "out.d88", [] { return kOne; }},
    {"Remove", {"remove", "disk.d88", "1"}, "disk.d88", [] { return kTwo; }},
    {"Import", {"import", "n.d88", "dump.img", "ONE"}, "n.d88", [] { return kOne; }},
    {"ImportAppended",
     {"import", "disk.d88", "dump.img", "ONE", "--append"},
     "disk.d88",
     [] { return cat(kDisk, kOne); }},
    {"Export", {"export", "disk.d88", "1", "o.img"}, "o.img", [] { return kOneDump; }},
};

INSTANTIATE_TEST_SUITE_P(Commands, DiskToolFaults, testing::ValuesIn(kFaultCases),
                         [](const auto& info) { return info.param.name; });

// Commands that write beside the file and rename need nothing from the host
// after a failure to keep the file as it was.
TEST(DiskToolPersistentFaults, NeverChangeAFileWrittenBeside) {
  for (const FaultCase& c : kFaultCases) {
    if (c.in_place) continue;
    SCOPED_TRACE(c.name);
    for (long n = 1; n < 200; ++n) {
      MemoryHost inner;
      inner.files = fixture();
      FaultHost host(inner);
      host.fail_at(n, Fault::kError, true);
      ToolRun r = run_tool(host, c.args);
      if (!host.fired()) break;
      // A file that the fixture does not hold, such as n.d88, counts as empty before the command.
      // Below, the index operator gives an empty vector for an absent file, so the two compare
      // equal when nothing was created.
      Bytes before = fixture().count(c.file) ? fixture()[c.file] : Bytes{};
      if (r.status != kDiskToolOk) {
        // Compares just the file the command was to write. With the host still failing, a command
        // may be unable to delete its temporary file, so the other names are not looked at here.
        EXPECT_TRUE(inner.files[c.file] == before) << "call " << n << ": " << r.err;
      }
    }
  }
}

}  // namespace
}  // namespace vfimg

namespace vfimg {
namespace {

// A host that cannot replace an open file (Windows): the command lets its own
// lock go and renames again; while another run has the file open, the rename
// stays refused and nothing changes.
TEST(DiskToolReplaceOnWindows, LetsItsLockGoOrFailsChangingNothing) {
  for (bool other_run_waiting : {false, true}) {
    SCOPED_TRACE(other_run_waiting ? "another run waiting" : "alone");
    MemoryHost host;
    host.refuses_replacing_open = true;
    host.files["disk.d88"] = kDisk;
    FileHandle waiting = kNoFile;
    // Stands for a second run that has the file open. The command can give up its own handle but
    // not this one, so its second rename is refused as well.
    if (other_run_waiting) waiting = host.open("disk.d88", OpenMode::kReadWrite);
    ToolRun r = run_tool(host, {"add", "disk.d88", "2DD"});
    if (other_run_waiting) {
      EXPECT_EQ(r.status, kDiskToolFailed);
      EXPECT_EQ(r.err, "vfimg-disk: cannot replace disk.d88: Permission denied\n");
      EXPECT_EQ(host.files["disk.d88"], kDisk);
      // The test's own handle has to be closed before the count of open handles below, which is
      // meant to show those the command left open.
      host.close(waiting);
    } else {
      EXPECT_EQ(r.status, kDiskToolOk);
      EXPECT_EQ(host.files["disk.d88"], cat(kDisk, image(MediaType::k2DD)));
    }
    EXPECT_EQ(host.files.size(), 1u) << "no temporary file is left";
    EXPECT_EQ(host.open_handles(), 0);
  }
}

// Puts `theirs` in place of `path` by rename when the first temporary file
// is created, as another program could while a command works on the file.
class RenamesOverAtTheTemporary final : public HostWrapper {
 public:
  RenamesOverAtTheTemporary(MemoryHost& inner, std::string path, Bytes theirs)
      : HostWrapper(inner), inner_(inner), path_(std::move(path)), theirs_(std::move(theirs)) {}
  FileHandle open(const std::string& path, OpenMode mode) override {
    // Opening with kCreateNew marks the moment when the command has read the DiskFile and begins
    // its new one. done_ limits the exchange to the first such call, so later temporary files are
    // created undisturbed.
    if (mode == OpenMode::kCreateNew && !done_) {
      done_ = true;
      inner_.files["theirs"] = theirs_;
      // Goes to the inner host directly, as an act of another program and not of the command. The
      // rename puts a different file under the name instead of changing the bytes of the old one,
      // and that is what the command must notice before it replaces anything.
      inner_.rename("theirs", path_);
    }
    return HostWrapper::open(path, mode);
  }

 private:
  // Kept with its own type because the exchange needs the files map of MemoryHost. It is a
  // reference and not owned, so the inner host must outlive this wrapper.
  MemoryHost& inner_;
  std::string path_;
  Bytes theirs_;
  bool done_ = false;
};

// A DiskFile another program replaced by rename after the command read it is
// not replaced in turn: the other program's file stays, and no temporary
// file is left.
TEST(DiskToolReplace, AFileRenamedOverMeanwhileIsNotReplaced) {
  const Bytes theirs = with_file("THEIRS");
  const std::vector<std::vector<std::string>> commands = {{"add", "disk.d88", "2DD"},
                                                          {"remove", "disk.d88", "2"},
                                                          {"new", "disk.d88", "2D", "--force"}};
  for (const auto& args : commands) {
    SCOPED_TRACE(args[0]);
    MemoryHost inner;
    // Three images, so that removing number 2 is a valid request and can fail only because of the
    // exchange.
    inner.files["disk.d88"] = cat(kDisk, image(MediaType::k2D));
    RenamesOverAtTheTemporary host(inner, "disk.d88", theirs);
    ToolRun r = run_tool(host, args);
    EXPECT_EQ(r.status, kDiskToolFailed);
    EXPECT_EQ(r.err,
              "vfimg-disk: disk.d88 was replaced or removed by another program meanwhile; not "
              "written\n");
    // The other program's file must survive unchanged, also under new with --force: force allows
    // replacing the file that was there at the start, not one that arrived during the work.
    EXPECT_EQ(inner.files["disk.d88"], theirs);
    // The helper entry "theirs" was renamed away, so one file is the right count, and a second
    // would be the command's temporary one.
    EXPECT_EQ(inner.files.size(), 1u) << "no temporary file is left";
    EXPECT_EQ(inner.open_handles(), 0);
  }
}

}  // namespace
}  // namespace vfimg
