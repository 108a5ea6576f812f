/*
 * Checks name packing, unpacking, listing and directory search against tables of expected results.
 * The rendering tests make single entries with entry_of and need no mounted image. The search
 * tests fill the directory buffer of a bare MountState through put, and all collects the slots a
 * pattern finds by calling find_dir_entry until it reports no more.
 */
#include "fs/directory.h"

#include <gtest/gtest.h>

#include <cstring>

#include "test_support.h"

namespace vfimg {
namespace {

std::string packed(const char* text) {
  PackedName p = pack_name(text);
  return std::string(p.begin(), p.end());
}

TEST(PackName, FollowsTheNameRules) {
  // The first dot splits the text, so "A.B.C" keeps its second dot in the extension. In
  // "ABCDEFG.BAS" no dot follows the sixth character, so "G.B" becomes the extension.
  const std::pair<const char*, const char*> cases[] = {
      {"ABC.BAS", "ABC   BAS"},  {"ABC", "ABC      "},         {"ABCDEF.BAS", "ABCDEFBAS"},
      {"ABCDEFGH", "ABCDEFGH "}, {"ABCDEFG.BAS", "ABCDEFG.B"}, {"ABCDEFGHIJ.BAS", "ABCDEFGHI"},
      {".BAS", "      BAS"},     {"A.B.C", "A     B.C"},       {"A.LONGER", "A     LON"},
      {"", "         "},         {"*.*", "*     *  "},         {"abc.bas", "abc   bas"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(packed(text), expected) << text;
}

std::array<uint8_t, 16> entry_of(const char* nine, uint8_t attribute = 0) {
  std::array<uint8_t, 16> e;
  e.fill(0xFF);
  // Copies nine bytes whatever they are, so `nine` must have at least nine; a NUL among them does
  // not end the copy.
  std::memcpy(e.data(), nine, 9);
  e[kEntryAttributeOffset] = attribute;
  return e;
}

TEST(UnpackName, DropsPaddingAndMapsInnerSpaces) {
  const std::pair<const char*, const char*> cases[] = {
      {"ABC   BAS", "ABC.BAS"},   {"ABC      ", "ABC"},        {"A B   C  ", "A_B.C"},
      {"AB CD B S", "AB_CD.B_S"}, {"ABCDEFGHI", "ABCDEF.GHI"}, {"      BAS", ".BAS"},
      {"         ", ""},
  };
  for (const auto& [nine, expected] : cases)
    EXPECT_EQ(unpack_name(entry_of(nine).data()), expected);
}

TEST(PrintDirName, ShowsTypeMarkAndDeletedState) {
  struct Case {
    uint8_t first;
    uint8_t attribute;
    const char* shown;
  };
  const Case cases[] = {
      {'F', 0x01, "FOO   *BAS"}, {'F', 0x80, "FOO   .BAS"},  {'F', 0x81, "FOO   *BAS"},
      {'F', 0x00, "FOO    BAS"}, {0x00, 0x00, "?OO    BAS"},
  };
  for (const Case& c : cases) {
    auto e = entry_of("FOO   BAS", c.attribute);
    // Set after the copy, so the last row needs only 0x00 here to turn "FOO" into "?OO".
    e[0] = c.first;
    StringOutput out;
    print_dir_name(out, e.data(), NameText::kBytes);
    EXPECT_EQ(out.out_text, c.shown);
  }
}

TEST(PrintDirName, ShowsKatakanaAsUtf8InThatForm) {
  // The literal is split before the A because a hex escape takes every hex digit that follows it,
  // and A is one.
  auto e = entry_of(
      "\xB1\xB2 \xDF  \xC3\x80"
      "A",
      kAttrBinary);
  auto shown = [&](NameText form) {
    StringOutput out;
    print_dir_name(out, e.data(), form);
    return out.out_text;
  };
  // C3 80 would be one character if read as UTF-8, but stored bytes are converted singly: C3
  // becomes a katakana character and 80 passes unchanged.
  EXPECT_EQ(shown(NameText::kUtf8Katakana),
            "ｱｲ ﾟ  *ﾃ\x80"
            "A");
  EXPECT_EQ(shown(NameText::kBytes),
            "\xB1\xB2 \xDF  *\xC3\x80"
            "A");
  e[0] = kEntryDeleted;
  EXPECT_EQ(shown(NameText::kUtf8Katakana),
            "?ｲ ﾟ  *ﾃ\x80"
            "A");
}

class FindDirEntry : public testing::Test {
 protected:
  void SetUp() override {
    // 3072 bytes are 192 entries of 16. The 0xFF fill makes every slot that put does not touch a
    // never-used one.
    m.directory_bytes = 3072;
    m.directory_buffer.fill(0xFF);
  }
  void put(size_t slot, const char* nine) {
    std::memcpy(&m.directory_buffer[slot * kDirEntrySize], nine, 9);
    m.directory_buffer[slot * kDirEntrySize + kEntryAttributeOffset] = 0;
  }
  std::vector<size_t> all(const char* pattern) {
    std::vector<size_t> slots;
    PackedName p = pack_name(pattern);
    // The next search starts one entry past the hit; starting at the hit itself would find it
    // again without end.
    for (size_t pos = find_dir_entry(m, 0, p); pos != kNoEntry;
         pos = find_dir_entry(m, pos + kDirEntrySize, p)) {
      slots.push_back(pos / kDirEntrySize);
    }
    return slots;
  }
  MountState m;
};

TEST_F(FindDirEntry, MatchesWildcardsPerPartAndStopsAtNeverUsed) {
  put(0, "ABC      ");
  put(1, "\0BC      ");  // deleted
  put(2, "ABD   BAS");
  put(3, "XYZ   BAS");
  put(5, "LATE     ");  // behind a never-used slot: never found
  EXPECT_EQ(all("*.*"), (std::vector<size_t>{0, 1, 2, 3}));
  // '?' accepts any byte, also the 0x00 of the deleted entry in slot 1.
  EXPECT_EQ(all("?BC"), (std::vector<size_t>{0, 1}));
  EXPECT_EQ(all("*"), (std::vector<size_t>{0, 1}));
  EXPECT_EQ(all("AB*.BAS"), (std::vector<size_t>{2}));
  EXPECT_EQ(all("*.BAS"), (std::vector<size_t>{2, 3}));
  EXPECT_EQ(all("abc"), (std::vector<size_t>{}));
  EXPECT_EQ(all("LATE"), (std::vector<size_t>{}));
  EXPECT_EQ(find_dir_entry(m, m.directory_bytes, pack_name("*.*")), kNoEntry);
}

TEST_F(FindDirEntry, StaysInsideTheLoadedDirectory) {
  // All 192 slots are in use, so no never-used entry ends the search and only directory_bytes can
  // stop it.
  for (size_t slot = 0; slot < 192; ++slot) put(slot, "FULL     ");
  EXPECT_EQ(all("FULL").size(), 192u);
}

}  // namespace
}  // namespace vfimg
