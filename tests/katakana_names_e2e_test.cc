// End-to-end cases for stored names holding half-width katakana (bytes 0xA1
// to 0xDF): in a UTF-8 locale they are shown, typed and written to host
// files as UTF-8 characters; in any other locale every byte stays as stored.
#include "disk_inspect.h"
#include "e2e_harness.h"

namespace vfimg::test {
namespace {

// Each string is an environment entry for the run. LC_ALL outranks LANG and the other LC_
// variables, so the tester's own locale has no say. kCases copies both during static
// initialization, so they must stay defined above it.
const std::string kUtf8 = "LC_ALL=C.UTF-8";
const std::string kC = "LC_ALL=C";

// The free counts in the cases follow from this disk: an empty 2D image has 157 free clusters, and
// three files of one cluster each leave 154.
std::vector<uint8_t> katakana_disk() {
  ImageBuilder b(MediaType::k2D, "\xC3\xDE\xA8\xBD\xB8");        // ﾃﾞｨｽｸ
  b.add_file("\xB1\xB2\xB3.BAS", bytes_of("10 PRINT\r\n"));      // ｱｲｳ.BAS
  // BLOAD reports the address 0xC000 and the 20 bytes as "start:C000, size:0014", in hexadecimal.
  b.add_file("\xB6\xDE\xD1.BIN", pattern_bytes(20), 0, 0xC000);  // ｶﾞﾑ.BIN
  b.add_file("\x80\xE0.TXT", bytes_of("x"));                     // bytes that are no katakana
  return b.bytes();
}

// LOAD writes whole sectors, so the 10 bytes of the PRINT line come back with 246 zeros behind
// them, while BLOAD returns exactly its 20 bytes. Text longer than 256 bytes would be cut here.
std::vector<uint8_t> sector_of(const std::string& text) {
  std::vector<uint8_t> v = bytes_of(text);
  v.resize(256, 0);
  return v;
}

// FILES under the C locale, which shows the stored bytes themselves.
std::string stored_listing(const E2EResult& r, const std::string& pattern) {
  // Runs the program again in the case's folder, so a check sees what was stored, not what the
  // first run printed. The pattern must be in stored bytes too.
  return run_vfimg_binary({kDiskName, "FILES", pattern}, r.dir->path().string()).out;
}

// Fits only cases that leave the cluster count at 154, such as a rename or a same-size
// replacement; `entries` brings its own column padding.
std::string listing_of(const std::string& entries) {
  return kBanner + "volumelavel:\xC3\xDE\xA8\xBD\xB8\n" + entries + "\nLeft crustor is 154\n";
}

// Expected output leaves out the banner, which checks using stored_listing add themselves. Columns
// are padded by stored bytes, not UTF-8 bytes: ｱｲｳ is nine bytes in UTF-8 but fills three of the
// six name columns, so three blanks and the type mark follow.
const E2ECase kCases[] = {
    {"files in utf-8",
     katakana_disk,
     {"FILES"},
     "volumelavel:ﾃﾞｨｽｸ\nｱｲｳ    BAS 1    ｶﾞﾑ   *BIN 1    \x80\xE0     TXT 1    \n"
     "Left crustor is 154\n",
     0,
     {},
     "",
     {kUtf8}},
    {"files in the c locale",
     katakana_disk,
     {"FILES"},
     "volumelavel:\xC3\xDE\xA8\xBD\xB8\n\xB1\xB2\xB3    BAS 1    \xB6\xDE\xD1   *BIN 1    "
     "\x80\xE0     TXT 1    \nLeft crustor is 154\n",
     0,
     {},
     "",
     {kC}},
    {"load writes a utf-8 host name",
     katakana_disk,
     {"LOAD", "*.BAS"},
     "Loading \"ｱｲｳ    BAS\" to \"ｱｲｳ.BAS\"\n",
     0,
     {},
     "",
     {kUtf8},
     [](const E2EResult& r) { EXPECT_EQ(r.file("ｱｲｳ.BAS"), sector_of("10 PRINT\r\n")); }},
    {"load in the c locale writes the stored bytes",
     katakana_disk,
     {"LOAD", "*.BAS"},
     "Loading \"\xB1\xB2\xB3    BAS\" to \"\xB1\xB2\xB3.BAS\"\n",
     0,
     {},
     "",
     {kC},
     [](const E2EResult& r) {
       EXPECT_EQ(r.file("\xB1\xB2\xB3.BAS"), sector_of("10 PRINT\r\n"));
       // Without this check, a run that wrote the file under both names would pass.
       EXPECT_FALSE(r.exists("ｱｲｳ.BAS"));
     }},
    {"bload finds a typed katakana pattern",
     katakana_disk,
     {"BLOAD", "ｶﾞﾑ.BIN"},
     "Loading \"ｶﾞﾑ   *BIN\" to \"ｶﾞﾑ.BIN\" start:C000, size:0014 \n",
     0,
     {},
     "",
     {kUtf8},
     [](const E2EResult& r) { EXPECT_EQ(r.file("ｶﾞﾑ.BIN"), pattern_bytes(20)); }},
    {"a typed katakana pattern is plain bytes in the c locale",
     katakana_disk,
     {"BLOAD", "ｶﾞﾑ.BIN"},
     "File not found: ｶﾞﾑ.BIN\n\nCommand 'BLOAD' execute error\n",
     254,
     {},
     "",
     {kC}},
    {"save stores a utf-8 host name as katakana bytes",
     katakana_disk,
     {"SAVE", "ﾃ*"},
     "Saving \"ﾃｽﾄ.TXT\" to \"ﾃｽﾄ   TXT\" \n",
     0,
     {{"ﾃｽﾄ.TXT", bytes_of("abc")}},
     "",
     {kUtf8},
     [](const E2EResult& r) {
       // Each three-byte character becomes one stored byte: ﾃ is U+FF83, and less 0xFEC0 that
       // gives 0xC3. The new file takes one cluster, hence 153.
       EXPECT_EQ(stored_listing(r, "\xC3\xBD\xC4.TXT"),
                 kBanner +
                     "volumelavel:\xC3\xDE\xA8\xBD\xB8\n\xC3\xBD\xC4    TXT 1    \n"
                     "Left crustor is 153\n");
     }},
    {"save in the c locale packs the utf-8 bytes as they are",
     katakana_disk,
     {"SAVE", "*.TXT"},
     "Saving \"ﾃｽﾄ.TXT\" to \"\xEF\xBE\x83\xEF\xBD\xBD\xEF\xBE\x84\" \n",
     0,
     {{"ﾃｽﾄ.TXT", bytes_of("abc")}},
     "",
     {kC}},
    {"save of a loaded file replaces it under the same stored name",
     katakana_disk,
     {"SAVE", "ｱｲｳ.BAS"},
     "Saving \"ｱｲｳ.BAS\" to \"ｱｲｳ   BAS\" \n",
     0,
     {{"ｱｲｳ.BAS", bytes_of("20 END\r\n")}},
     "",
     {kUtf8},
     [](const E2EResult& r) {
       // A second entry beside the old one would show up here, and a cluster not given back would
       // lower the 154.
       EXPECT_EQ(stored_listing(r, "*.BAS"), listing_of("\xB1\xB2\xB3    BAS 1    "));
     }},
    {"name takes katakana on both sides",
     katakana_disk,
     {"NAME", "ｱｲｳ.BAS", "ﾝ.BAS"},
     "Filename changed\n",
     0,
     {},
     "",
     {kUtf8},
     [](const E2EResult& r) {
       // The wide pattern would also list the old name if it had stayed.
       EXPECT_EQ(stored_listing(r, "*.BAS"), listing_of("\xDD      BAS 1    "));
     }},
    {"kill shows the deleted name",
     katakana_disk,
     {"KILL", "ｶ*.*"},
     "Killing \"ｶﾞﾑ   *BIN\"\n",
     0,
     {},
     "",
     {kUtf8}},
    {"chmod shows the names",
     katakana_disk,
     {"CHMOD", "*", "*.BAS"},
     "-- volume -- A-------\n\"ｱｲｳ    BAS\" A-------\n",
     0,
     {},
     "",
     {kUtf8}},
    {"chkdsk lists the names",
     katakana_disk,
     {"CHKDSK", "/V"},
     "\"ｱｲｳ    BAS\"->01->C1\n\"ｶﾞﾑ   *BIN\"->02->C1\n\"\x80\xE0     TXT\"->03->C1\nComplete\n",
     0,
     {},
     "",
     {kUtf8}},
    {"shell lines typed in utf-8",
     katakana_disk,
     {"SHELL"},
     "\n>\nFilename changed\n\n>\nvolumelavel:ﾃﾞｨｽｸ\nｴ      BAS 1    \nLeft crustor is 154\n\n>\n",
     0,
     {},
     "name ｱｲｳ.BAS ｴ.BAS\nfiles ｴ.*\nexit\n",
     {kUtf8}},
};

class KatakanaNamesE2E : public testing::TestWithParam<E2ECase> {};

TEST_P(KatakanaNamesE2E, Runs) {
  if (on_windows())
    GTEST_SKIP() << "names follow the POSIX locale here; Windows uses its code page";
  run_e2e_case(GetParam());
}

// gtest needs a distinct name for each case, so two labels must not come out alike from
// E2ECaseName.
INSTANTIATE_TEST_SUITE_P(Cases, KatakanaNamesE2E, testing::ValuesIn(kCases), E2ECaseName());

}  // namespace
}  // namespace vfimg::test
