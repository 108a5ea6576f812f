// FILES over crafted directories: the listing layout, counts and the label.
#include <gtest/gtest.h>

#include <functional>

#include "commands/file_commands.h"
#include "disk_inspect.h"

namespace vfimg {
namespace {

using test::kDisk;
using test::pattern_bytes;
using test::run_on;

// Covers each kind of entry. An empty disk of this type has 157 free clusters, and the files mark
// 1 + 2 + 3 + 1 + 1 = 8, the deleted one's included, which leaves the 149 expected below.
std::vector<uint8_t> seven_files() {
  ImageBuilder b(MediaType::k2D, "MY DISK");
  b.add_file("ONE.BAS", pattern_bytes(100));
  b.add_file("TWO.BIN", pattern_bytes(3000), 0, 0xC000);
  b.add_file("THREE", pattern_bytes(5000), kAttrDBit);
  b.add_file("FOUR.TXT", pattern_bytes(10));
  b.add_file("SIX.DAT", pattern_bytes(10));
  b.entry(3)[0] = kEntryDeleted;  // its cluster stays marked in the FAT
  // Start cluster 0xFF means no cluster at all, so this entry is live but counts 0.
  b.set_entry(5, "FIVE", 0x00, 0xFF);
  b.set_entry(7, "HIDDEN", 0x00, 0xFF);  // after the never-used slot 6
  return b.bytes();
}

// Three BAS and four TXT files, so that a line of five fills up in the middle of the second
// pattern, or exactly at the end of the listing.
std::vector<uint8_t> seven_one_cluster_files() {
  ImageBuilder b(MediaType::k2D);
  for (const char* name : {"A.BAS", "B.BAS", "C.BAS", "D.TXT", "E.TXT", "F.TXT", "G.TXT"}) {
    b.add_file(name, pattern_bytes(10));
  }
  return b.bytes();
}

// Compares the whole output, trailing blanks included, since the column widths are part of the
// layout. Letter case counts here: "a.bas" does not find A.BAS.
TEST(Files, ListingLayout) {
  struct Case {
    const char* name;
    std::function<std::vector<uint8_t>()> disk;
    std::vector<std::string> args;
    std::string expected;
  };
  const Case cases[] = {
      {"every entry up to the first never-used one",
       seven_files,
       {},
       "volumelavel:MY DISK\n"
       "ONE    BAS 1    TWO   *BIN 2    THREE .    3    ?OUR   TXT 0    SIX    DAT 1    \n"
       "FIVE       0    \nLeft crustor is 149\n"},
      {"column counter runs across patterns",
       seven_one_cluster_files,
       {"*.BAS", "*.TXT"},
       "volumelavel:\n"
       "A      BAS 1    B      BAS 1    C      BAS 1    D      TXT 1    E      TXT 1    \n"
       "F      TXT 1    G      TXT 1    \nLeft crustor is 150\n"},
      {"exactly five entries",
       seven_one_cluster_files,
       {"*.TXT", "A.BAS"},
       "volumelavel:\n"
       "D      TXT 1    E      TXT 1    F      TXT 1    G      TXT 1    A      BAS 1    \n"
       "\nLeft crustor is 150\n"},
      {"an entry matched twice is listed twice",
       seven_one_cluster_files,
       {"B.BAS", "?.BAS"},
       "volumelavel:\n"
       "B      BAS 1    A      BAS 1    B      BAS 1    C      BAS 1    \nLeft crustor is 150\n"},
      {"nothing matches, lower case included",
       seven_one_cluster_files,
       {"a.bas", "Z*.*"},
       "volumelavel:\n\nLeft crustor is 150\n"},
      {"a looping chain counts 192",
       [] {
         ImageBuilder b(MediaType::k2D);
         // Clusters 5 and 6 point at each other, so the chain has no end mark. The count must stop
         // at its limit of 192 instead of running on.
         b.set_entry(0, "LOOP", 0x00, 5);
         b.set_fat(5, 6);
         b.set_fat(6, 5);
         return b.bytes();
       },
       {},
       "volumelavel:\nLOOP       192  \nLeft crustor is 155\n"},
      {"every cluster free",
       [] {
         ImageBuilder b(MediaType::k2D);
         // Frees all 256 table entries, more than the disk has clusters. The count must stay
         // within the geometry and give 160.
         for (unsigned c = 0; c < 256; ++c) b.set_fat(static_cast<uint8_t>(c), kFatFree);
         return b.bytes();
       },
       {},
       "volumelavel:\n\nLeft crustor is 160\n"},
      {"label filling its whole field",
       [] {
         std::vector<uint8_t> bytes = ImageBuilder(MediaType::k2HD).bytes();
         // Leaves no zero byte in the label field, so only the field's size can end the label.
         std::fill(bytes.begin(), bytes.begin() + kDiskNameSize, 'L');
         return bytes;
       },
       {},
       "volumelavel:" + std::string(kDiskNameSize, 'L') + "\n\nLeft crustor is 152\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryHost host;
    host.files[kDisk] = c.disk();
    // Taken before the run, because run_on works on the host's own copy.
    const std::vector<uint8_t> before = host.files[kDisk];
    std::vector<std::string> words{"FILES"};
    words.insert(words.end(), c.args.begin(), c.args.end());
    auto r = run_on(host, words);
    EXPECT_EQ(r.out, c.expected);
    EXPECT_EQ(r.status, 0);
    // With nothing marked as modified, unmounting must not write either, so no write call at all
    // may reach the host.
    EXPECT_EQ(host.count_calls("write"), 0);
    EXPECT_TRUE(host.files[kDisk] == before);
  }
}

}  // namespace
}  // namespace vfimg
