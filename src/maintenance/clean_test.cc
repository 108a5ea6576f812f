/*
 * Runs clean_disk on disk images built in memory and checks its return value, printed lines,
 * directory buffer and sectors. Each test shapes an ImageBuilder, mounts its bytes in a
 * MountedImage and then runs the command, so every change to the image has to come before the
 * mount. What the command left in memory is read from img.mount. Sectors are compared after
 * remount(), so that they are those of the disk image and not just of the track cache.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>

#include "fs/directory.h"
#include "fs/fat.h"
#include "maintenance/maintenance.h"
#include "support/mounted_image_fixture.h"

namespace vfimg::test {
namespace {

// The cluster numbers of the "Cleaning" lines, in output order.
std::vector<int> cleaned_clusters(const std::string& out) {
  std::vector<int> clusters;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    size_t at = line.find("crustor:");
    if (line.rfind("Cleaning (", 0) == 0 && at != std::string::npos) {
      // "crustor:" is 8 characters long. std::stoi skips the blanks of the padded number and stops
      // at the comma, so "crustor:  3,  26 sector)" gives 3.
      clusters.push_back(std::stoi(line.substr(at + 8)));
    }
  }
  return clusters;
}

// Every sector off the directory track holds 0x11, so a cleaned one stands out.
ImageBuilder filled_image(MediaType media) {
  ImageBuilder b(media);
  const DiskGeometry& g = b.geometry();
  for (unsigned c = 0; c <= g.max_cylinder; ++c) {
    for (unsigned h = 0; h <= g.max_head; ++h) {
      for (unsigned r = 1; r <= g.sectors_per_track; ++r) {
        // This track also holds the FAT on these media. Filling it would replace the free marks
        // and directory entries that the tests rely on.
        if (h == g.dir_start.head && c == g.dir_start.cylinder) continue;
        std::memset(b.sector({uint8_t(h), uint8_t(c), uint8_t(r)}), 0x11, kSectorSize);
      }
    }
  }
  return b;
}

std::vector<uint8_t> bytes_of(uint8_t value) { return std::vector<uint8_t>(kSectorSize, value); }

TEST(Clean, FillsEveryFreeClusterAndNothingElse) {
  for (MediaType media : {MediaType::k2D, MediaType::k2HD}) {
    ImageBuilder image = filled_image(media);
    const DiskGeometry& g = image.geometry();
    // Nine sectors: one full cluster and one sector of the next on 2D.
    ASSERT_TRUE(image.add_file("DATA", std::vector<uint8_t>(9 * kSectorSize, 0x22)));
    MountedImage img(image.bytes());
    std::string out;
    EXPECT_EQ(img.run(clean_disk, {"CLEAN"}, out), 1);

    // The expected list is taken from the mounted FAT, so it follows wherever add_file put DATA
    // and assumes no cluster number.
    std::vector<int> expected;
    for (unsigned c = 0; c <= last_cluster(g); ++c) {
      if (img.mount.fat_table[c] == kFatFree) expected.push_back(int(c));
    }
    EXPECT_EQ(cleaned_clusters(out), expected);
    EXPECT_EQ(img.mount.fat_dir_modified, 1);

    img.remount();
    for (unsigned c = 0; c <= last_cluster(g); ++c) {
      SectorAddress a;
      // A cluster never crosses a track on these media (8 of 16 sectors on 2D, all 26 on 2HD), so
      // stepping the record alone below covers the whole cluster.
      cluster_to_sector(g, uint8_t(c), &a);
      // Used clusters must be unchanged, except those of the directory and the FAT (74 and 75 on
      // 2D, 70 for both on 2HD): the pass rewrites the directory, so their sectors may differ from
      // the built image.
      bool free = img.mount.fat_table[c] == kFatFree;
      for (unsigned s = 0; s < g.sectors_per_cluster; ++s, ++a.record) {
        if (free) {
          ASSERT_EQ(sector_in(img.disk(), a), bytes_of(0xFF)) << "cluster " << c;
        } else if (c != sector_to_cluster(g, g.dir_start) &&
                   c != sector_to_cluster(g, g.fat_start)) {
          // IPL and the file's sectors, the unused tail of its last cluster too.
          std::vector<uint8_t> was(image.sector(a), image.sector(a) + kSectorSize);
          ASSERT_EQ(sector_in(img.disk(), a), was) << "cluster " << c << " sector " << s;
        }
      }
    }
  }
}

// A 2D cylinder holds four clusters, two on each side. Cluster 100 is 25 * 4 + 0, so it starts at
// head 0, record 1; 101 is the second half of that side, from record 9; 102 begins head 1.
TEST(Clean, CleaningLinesName2DClustersByTrackSide) {
  ImageBuilder image(MediaType::k2D);
  for (unsigned c = 0; c < 256; ++c) {
    // 0xFE marks a cluster as used, which leaves just 100 to 102 for the pass to find.
    if (c < 100 || c > 102) image.set_fat(uint8_t(c), 0xFE);
  }
  MountedImage img(image.bytes());
  std::string out;
  EXPECT_EQ(img.run(clean_disk, {"CLEAN"}, out), 1);
  EXPECT_EQ(out,
            "Cleaning (H:0,C:25,R: 1,crustor:100,   8 sector)\n"
            "Cleaning (H:0,C:25,R: 9,crustor:101,   8 sector)\n"
            "Cleaning (H:1,C:25,R: 1,crustor:102,   8 sector)\n");
}

// On 2HD a cluster is one whole track side of 26 sectors, two to a cylinder: 3 is cylinder 1, head
// 1, and 152 is cylinder 76, head 0.
TEST(Clean, CleaningLinesOn2HDStartEveryClusterAtRecordOne) {
  ImageBuilder image(MediaType::k2HD);
  for (unsigned c = 0; c < 256; ++c) {
    if (c != 3 && c != 152) image.set_fat(uint8_t(c), 0xFE);
  }
  MountedImage img(image.bytes());
  std::string out;
  img.run(clean_disk, {"CLEAN"}, out);
  EXPECT_EQ(out,
            "Cleaning (H:1,C: 1,R: 1,crustor:  3,  26 sector)\n"
            "Cleaning (H:0,C:76,R: 1,crustor:152,  26 sector)\n");
}

TEST(Clean, FreeMarksPastTheLastClusterEndThePass) {
  ImageBuilder image(MediaType::k2D);
  // The last cluster on 2D is 159 (40 cylinders of four). The FAT bytes from 160 on are marked
  // free too, but name no place on the disk and must give no line.
  for (unsigned c = 0; c < 256; ++c) image.set_fat(uint8_t(c), c == 159 || c >= 160 ? 0xFF : 0xFE);
  MountedImage img(image.bytes());
  std::string out;
  EXPECT_EQ(img.run(clean_disk, {"CLEAN"}, out), 1);
  EXPECT_EQ(out, "Cleaning (H:1,C:39,R: 9,crustor:159,   8 sector)\n");
}

TEST(Clean, FillByteComesFromTheArgumentAsHex) {
  // Letter case does not matter, a single digit gives a value below 0x10, and a third digit is not
  // used: "123" fills with 0x12.
  struct {
    const char* arg;
    uint8_t fill;
  } cases[] = {{"E5", 0xE5}, {"e5", 0xE5}, {"8", 0x08},  {"8Z", 0x08},
               {"G1", 0xF1}, {"", 0xFF},   {"123", 0x12}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    ImageBuilder image(MediaType::k2DD);
    for (unsigned cl = 0; cl < 256; ++cl) {
      if (cl != 9) image.set_fat(uint8_t(cl), 0xFE);
    }
    MountedImage img(image.bytes());
    std::string out;
    EXPECT_EQ(img.run(clean_disk, {"CLEAN", c.arg}, out), 1);
    img.remount();
    // Cluster 9 on 2DD is cylinder 4, head 1, with 16 sectors; its first and last are checked.
    EXPECT_EQ(sector_in(img.disk(), {1, 4, 1}), bytes_of(c.fill));
    EXPECT_EQ(sector_in(img.disk(), {1, 4, 16}), bytes_of(c.fill));
    // Unused directory entries are 0xFF whatever the fill byte.
    EXPECT_EQ(sector_in(img.disk(), kGeometry2DD.dir_start), bytes_of(0xFF));
  }
}

// Directory slots as letters: a name is a file, '-' deleted, '.' unused
// (with stray bytes behind its first byte).
void lay_out(ImageBuilder& b, const std::string& slots) {
  for (size_t i = 0; i < slots.size(); ++i) {
    char s = slots[i];
    if (s == '-') {
      b.set_entry(i, "GONE", 0, 0xFF);
      // Has to follow set_entry, which writes the name over this byte.
      b.entry(i)[0] = 0x00;
    } else if (s == '.') {
      // The stray bytes show whether the pass fills the whole slot or trusts its first byte.
      std::memset(b.entry(i), 0x41, kDirEntrySize);
      b.entry(i)[0] = 0xFF;
    } else {
      b.set_entry(i, std::string(1, s), 0, 0xFF);
    }
  }
}

// The slots as lay_out letters ('.' only for an entry that is all 0xFF).
std::string slots_of(const MountState& m, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* e = &m.directory_buffer[i * kDirEntrySize];
    bool all_ff = std::all_of(e, e + kDirEntrySize, [](uint8_t b) { return b == 0xFF; });
    // '?' stands for a slot that starts with 0xFF but has other bytes behind it. The all-0xFF test
    // comes first, so a half-cleaned slot cannot pass for '.'.
    s += e[0] == 0x00 ? '-' : all_ff ? '.' : e[0] == 0xFF ? '?' : char(e[0]);
  }
  return s;
}

// Deleted slots are closed up and later ones move forward in order, while an unused slot between
// files keeps its place among them: "A-B.C-D.." becomes "AB.CD....".
TEST(Clean, DirectoryLosesDeletedEntriesAndUnusedOnesBecomeAllFF) {
  struct {
    std::string before;
    std::string after;
  } cases[] = {
      {"A-B.", "AB.."}, {"A-B.C-D..", "AB.CD...."}, {"--A", "A.."}, {"ABC", "ABC"}, {".-A", ".A."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    ImageBuilder image(MediaType::k2D);
    lay_out(image, c.before);
    MountedImage img(image.bytes());
    std::string out;
    // With a fill of 00, a fill byte that reached the directory would show up as '-', since
    // slots_of reads a first byte of 0x00 as deleted.
    EXPECT_EQ(img.run(clean_disk, {"CLEAN", "00"}, out), 1);
    EXPECT_EQ(slots_of(img.mount, c.after.size()), c.after);
    // Every slot past the laid-out ones is all 0xFF as well.
    size_t total = img.mount.directory_bytes / kDirEntrySize;
    EXPECT_EQ(slots_of(img.mount, total), c.after + std::string(total - c.after.size(), '.'));
    EXPECT_EQ(img.mount.fat_dir_modified, 1);
  }
}

// No entry follows the last slot to move into it, so it has to be filled with 0xFF, and its
// neighbour must stay where it is.
TEST(Clean, DeletedEntryInTheLastSlotIsRemoved) {
  ImageBuilder image(MediaType::k2HD);
  size_t last = kGeometry2HD.dir_sectors * kSectorSize / kDirEntrySize - 1;
  image.set_entry(last, "TAIL", 0, 0xFF);
  image.entry(last)[0] = 0x00;
  image.set_entry(last - 1, "KEEP", 0, 0xFF);
  MountedImage img(image.bytes());
  std::string out;
  img.run(clean_disk, {"CLEAN"}, out);
  const uint8_t* tail = &img.mount.directory_buffer[last * kDirEntrySize];
  EXPECT_TRUE(std::all_of(tail, tail + kDirEntrySize, [](uint8_t b) { return b == 0xFF; }));
  EXPECT_EQ(img.mount.directory_buffer[(last - 1) * kDirEntrySize], 'K');
}

TEST(Clean, NothingToCleanStillRewritesTheDirectory) {
  ImageBuilder image(MediaType::k2D);
  for (unsigned c = 0; c < 256; ++c) image.set_fat(uint8_t(c), 0xFE);
  lay_out(image, "AB");
  MountedImage img(image.bytes());
  std::string out;
  EXPECT_EQ(img.run(clean_disk, {"CLEAN"}, out), 1);
  EXPECT_EQ(out, "");
  EXPECT_EQ(img.mount.fat_dir_modified, 1);
}

// Free clusters are filled before the directory is touched, so a failure at cluster 1 leaves the
// deleted entry in place. The "Cleaning" line is printed before the write and therefore names the
// cluster that failed.
TEST(Clean, WriteProtectedImageWithAFreeClusterFailsBeforeTheDirectory) {
  ImageBuilder image(MediaType::k2D);
  lay_out(image, "A-B");
  image.set_write_protect(1);
  MountedImage img(image.bytes());
  auto dir_before = img.mount.directory_buffer;
  std::string out;
  EXPECT_EQ(img.run(clean_disk, {"CLEAN"}, out), 0);
  EXPECT_EQ(out,
            "Cleaning (H:0,C: 0,R: 9,crustor:  1,   8 sector)\n"
            "Write protected\n\nDiskfile write error\n");
  EXPECT_EQ(img.mount.directory_buffer, dir_before);
  EXPECT_EQ(img.mount.fat_dir_modified, 0);
}

TEST(Clean, WriteFailureKeepsTheClustersCleanedBefore) {
  ImageBuilder image = filled_image(MediaType::k2D);
  image.remove_track(0, 1);  // cluster 4 and 5 have no sectors
  lay_out(image, "A-B");
  MountedImage img(image.bytes());
  auto dir_before = img.mount.directory_buffer;
  std::string out;
  EXPECT_EQ(img.run(clean_disk, {"CLEAN"}, out), 0);
  // Cluster 4 is listed because its line comes out before its write fails; 5 is never reached.
  EXPECT_EQ(cleaned_clusters(out), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_TRUE(out.ends_with("Diskfile write error\n")) << out;
  EXPECT_EQ(img.mount.directory_buffer, dir_before);
  // The command returned 0, yet the fill of cluster 3 must still be found on the disk, while
  // cluster 8, behind the failure, keeps its 0x11.
  img.remount();
  EXPECT_EQ(sector_in(img.disk(), {1, 0, 9}), bytes_of(0xFF));  // cluster 3
  EXPECT_EQ(sector_in(img.disk(), {0, 2, 1}), bytes_of(0x11));  // cluster 8
}

// The extra word is refused before anything happens, although "E5" alone would be a valid fill
// byte: no output, no directory change and no dirty track.
TEST(Clean, TwoArgumentsAreRefused) {
  ImageBuilder image(MediaType::k2D);
  lay_out(image, "A-B");
  MountedImage img(image.bytes());
  auto dir_before = img.mount.directory_buffer;
  std::string out;
  EXPECT_EQ(img.run(clean_disk, {"CLEAN", "E5", "X"}, out), 0);
  EXPECT_EQ(out, "");
  EXPECT_EQ(img.mount.directory_buffer, dir_before);
  EXPECT_EQ(img.mount.fat_dir_modified, 0);
  EXPECT_EQ(img.mount.track_cache.dirty, 0);
}

}  // namespace
}  // namespace vfimg::test
