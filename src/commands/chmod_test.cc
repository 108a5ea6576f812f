// CHMOD and its attribute letters: mode words, file and volume steps.
#include <gtest/gtest.h>

#include "commands/file_commands.h"
#include "disk_inspect.h"

namespace vfimg {
namespace {

using test::DiskView;
using test::kDisk;
using test::pattern_bytes;
using test::run_on;

// The first letter is D or A for bit 7, so it is never a dash. Bits 1 to 3 have no letter and show
// as 1: 0x0E sets all three and gives "A---111-".
TEST(PrintAttributes, EightLetters) {
  const std::pair<uint8_t, const char*> cases[] = {
      {0x00, "A-------"}, {0x80, "D-------"}, {0x01, "A------B"}, {0x0E, "A---111-"},
      {0x91, "D--P---B"}, {0xFF, "DREP111B"}, {0x60, "ARE-----"},
  };
  for (const auto& [attribute, text] : cases) {
    uint8_t value = attribute;
    // The cast makes a failure print the attribute as a number, since a uint8_t would be streamed
    // as a character.
    EXPECT_EQ(attribute_letters(value), text) << int(value);
  }
}

// A disk whose only file is FOO, in entry 0. The same arguments build the same bytes, so the tests
// also use a second call as the expected image after a run that must change nothing.
std::vector<uint8_t> foo_disk(uint8_t attribute, uint8_t write_protect = 0) {
  ImageBuilder b(MediaType::k2D);
  b.add_file("FOO", pattern_bytes(10), attribute);
  b.set_write_protect(write_protect);
  return b.bytes();
}

// The new value is (old & clear) | set, so a set bit wins over a cleared one whatever their order:
// "+PD-P" on 0x00 gives set 0x90 and clear 0xEF, hence 0x90. 'A' is the D bit inverted, so "-A"
// sets 0x80. A word without a sign is read as hex, which makes "A" 0x0A and "Q" 0xFF.
TEST(Chmod, ModeWordsOnOneFile) {
  struct Case {
    const char* mode;
    uint8_t before;
    uint8_t after;
  };
  const Case cases[] = {
      {"-A", 0x00, 0x80},   {"+A", 0x81, 0x01}, {"+PD-P", 0x00, 0x90}, {"+pe", 0x00, 0x30},
      {"+B-E", 0x20, 0x01}, {"+", 0x42, 0x42},  {"-rb", 0xFF, 0xBE},   {"80", 0x13, 0x80},
      {"1", 0xF0, 0x01},    {"0E", 0x00, 0x0E}, {"91", 0x00, 0x91},    {"Q", 0x00, 0xFF},
      {"A", 0x00, 0x0A},    {"G1", 0x00, 0xF1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    MemoryHost host;
    host.files[kDisk] = foo_disk(c.before);
    auto r = run_on(host, {"CHMOD", c.mode, "FOO"});
    // The mark follows the attribute before the change, because the command prints the name first
    // and the letters after storing the new value. The binary bit outranks the D bit, so 0xFF
    // shows '*'.
    char mark = c.before & 0x01 ? '*' : c.before & 0x80 ? '.' : ' ';
    std::string letters = attribute_letters(c.after);
    EXPECT_EQ(r.out, std::string("Attribute change \"FOO   ") + mark + "   \" " + letters + "\n");
    EXPECT_EQ(r.status, 0);
    // Read from the host's copy of the image, so this also proves that the change was written
    // back.
    EXPECT_EQ(DiskView(host.files[kDisk]).entry(0)[kEntryAttributeOffset], c.after);
  }
}

// The whole mode word is parsed before any argument is worked on. "+B E" therefore fails at its
// space without the B being applied to FOO.
TEST(Chmod, RefusedModesAndMissingArguments) {
  for (const std::vector<std::string>& words : {std::vector<std::string>{"CHMOD", "+X", "FOO"},
                                                {"CHMOD", "+1", "FOO"},
                                                {"CHMOD", "+B E", "FOO"},
                                                {"CHMOD", "80"},
                                                {"CHMOD"}}) {
    // The last case has no mode word, so words[1] must not be read for it.
    SCOPED_TRACE(words.size() > 1 ? words[1] : "none");
    MemoryHost host;
    host.files[kDisk] = foo_disk(0x00);
    auto r = run_on(host, words);
    EXPECT_EQ(r.out, "\nCommand 'CHMOD' execute error\n");
    EXPECT_EQ(r.status, 254);
    EXPECT_TRUE(host.files[kDisk] == foo_disk(0x00));
  }
}

TEST(Chmod, VolumeAndFileArguments) {
  ImageBuilder b(MediaType::k2DD);
  b.add_file("FOO", pattern_bytes(10), 0x01);
  b.add_file("GONE.BAS", pattern_bytes(10));
  // Deleted entries still match: this one is listed as "?ONE" and takes attribute changes like a
  // live one.
  b.entry(1)[0] = kEntryDeleted;
  uint8_t* id = b.sector(b.geometry().id_start);
  id[0] = 0x10;
  id[1] = 0xAB;
  // Marks at both ends of the rest of the ID sector, to show that changing the volume's byte 0
  // keeps the other bytes.
  id[255] = 0xCD;
  const std::vector<uint8_t> disk = b.bytes();
  struct Case {
    std::vector<std::string> args;
    std::string expected;
    uint8_t volume;
    uint8_t foo;
    uint8_t gone;
    int status = 0;
  };
  // A leading '*' reaches the volume only in the first file argument. "+R *.*" thus turns the
  // volume's 0x10 into 0x50, while "+R FOO *.*" leaves it at 0x10 and changes FOO twice with the
  // same result, 0x41. An argument starting with ':' names the volume alone, whatever follows. An
  // unmatched name fails the command, but the arguments before it keep their effect.
  const Case cases[] = {
      {{"*", ":"}, "-- volume -- A--P----\n", 0x10, 0x01, 0x00},
      {{"*", "*.*"},
       "-- volume -- A--P----\n\"FOO   *   \" A------B\n\"?ONE   BAS\" A-------\n",
       0x10,
       0x01,
       0x00},
      {{"*xyz", "FOO", "NOMATCH"},
       "\"FOO   *   \" A------B\nFile not found: NOMATCH\n\nCommand 'CHMOD' execute error\n",
       0x10,
       0x01,
       0x00,
       254},
      {{"+R", "*.*"},
       "Attribute change -- volume -- AR-P----\n"
       "Attribute change \"FOO   *   \" AR-----B\n"
       "Attribute change \"?ONE   BAS\" AR------\n",
       0x50,
       0x41,
       0x40},
      {{"+R", "FOO", "*.*"},
       "Attribute change \"FOO   *   \" AR-----B\n"
       "Attribute change \"FOO   *   \" AR-----B\n"
       "Attribute change \"?ONE   BAS\" AR------\n",
       0x10,
       0x41,
       0x40},
      {{"80", ":XYZ", "FOO"},
       "Attribute change -- volume -- D-------\nAttribute change \"FOO   *   \" D-------\n",
       0x80,
       0x80,
       0x00},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    MemoryHost host;
    host.files[kDisk] = disk;
    std::vector<std::string> words{"CHMOD"};
    words.insert(words.end(), c.args.begin(), c.args.end());
    auto r = run_on(host, words);
    EXPECT_EQ(r.out, c.expected);
    EXPECT_EQ(r.status, c.status);
    DiskView v(host.files[kDisk]);
    std::vector<uint8_t> id_sector = v.sector(v.geometry().id_start);
    EXPECT_EQ(id_sector[0], c.volume);
    EXPECT_EQ(id_sector[1], 0xAB);
    EXPECT_EQ(id_sector[255], 0xCD);
    EXPECT_EQ(v.entry(0)[kEntryAttributeOffset], c.foo);
    EXPECT_EQ(v.entry(1)[kEntryAttributeOffset], c.gone);
  }
}

TEST(Chmod, WriteProtectedImage) {
  MemoryHost host;
  host.files[kDisk] = foo_disk(0x00, 1);
  // The volume's attribute is written at once, so the refusal comes in the middle of its line and
  // ends the command before FOO is reached.
  auto r = run_on(host, {"CHMOD", "80", ":", "FOO"});
  EXPECT_EQ(r.out,
            "Attribute change Write protected\n\nDiskfile write error\n"
            "\nCommand 'CHMOD' execute error\n");
  EXPECT_EQ(r.status, 254);
  // A file change is made in memory and refused at the write-back, which
  // fails the run; an
  // unchanged value still counts as a change.
  r = run_on(host, {"CHMOD", "+", "FOO"});
  EXPECT_EQ(
      r.out,
      "Attribute change \"FOO       \" A-------\nWrite protected\n\nDiskfile unmount error\n");
  EXPECT_EQ(r.status, 254);
  // Neither run may have altered the image.
  EXPECT_TRUE(host.files[kDisk] == foo_disk(0x00, 1));
}

}  // namespace
}  // namespace vfimg
