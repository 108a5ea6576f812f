// Damaged track tables that make a data track share bytes of the DiskFile
// with the FAT and directory track: the track after the FAT and directory
// track is marked absent, and the one after it moved into its place, so the
// FAT and directory track (which then runs on to 7,072 bytes) also covers the
// moved data track (on 2D and 2DD; a 2HD track fills the 7,072 bytes). A
// file stored there must read back whole, and CHKDSK must find nothing,
// however the write-backs fall.
#include <gtest/gtest.h>

#include "disk_inspect.h"
#include "fs/image_builder.h"

namespace vfimg::test {
namespace {

size_t track_index(const DiskGeometry& g, SectorAddress a) {
  return static_cast<size_t>(a.cylinder) * (g.max_head + 1u) + a.head;
}

// The image described above, with every cluster below the first one of the
// moved track in use, so that the next file goes there.
std::vector<uint8_t> overlapping_image(MediaType media) {
  ImageBuilder b(media, "OVERLAP");
  const DiskGeometry& g = b.geometry();
  const size_t system = track_index(g, g.fat_start);
  uint8_t first_moved = 0;
  for (unsigned c = 0; c <= last_cluster(g); ++c) {
    SectorAddress a;
    cluster_to_sector(g, static_cast<uint8_t>(c), &a);
    if (track_index(g, a) == system + 2) {
      first_moved = static_cast<uint8_t>(c);
      break;
    }
  }
  std::vector<uint8_t> taken;
  for (unsigned c = 0; c < first_moved; ++c) {
    if (b.fat(static_cast<uint8_t>(c)) == kFatFree) taken.push_back(static_cast<uint8_t>(c));
  }
  b.set_entry(0, "FILL", 0, taken[0]);
  for (size_t i = 0; i < taken.size(); ++i) {
    b.set_fat(taken[i], i + 1 < taken.size() ? taken[i + 1] : uint8_t{0xC1});
  }
  std::vector<uint8_t> disk = b.bytes();
  uint8_t* offsets = &disk[kTrackOffsetsOffset];
  put_le32(offsets + 4 * (system + 2), get_le32(offsets + 4 * (system + 1)));
  put_le32(offsets + 4 * (system + 1), 0);
  return disk;
}

struct OverlapCase {
  std::string name;
  MediaType media;
  std::vector<std::string> lines;  // a shell session
  std::string stored;              // the file that must read back
};

void PrintTo(const OverlapCase& c, std::ostream* os) { *os << c.name; }

class TrackOverlap : public testing::TestWithParam<OverlapCase> {};

TEST_P(TrackOverlap, StoredFileReadsBackAndTheDiskChecksClean) {
  const OverlapCase& c = GetParam();
  MemoryHost host;
  host.files[kDisk] = overlapping_image(c.media);
  host.files["NEW.TXT"] = pattern_bytes(1000, 7);
  host.files["NEXT.TXT"] = pattern_bytes(1500, 8);
  host.input_lines.assign(c.lines.begin(), c.lines.end());
  RunOutput session = run_on(host, {"SHELL"});
  ASSERT_EQ(session.status, 0) << session.out << session.err;
  const std::vector<uint8_t> expected = host.files[c.stored];
  host.files.erase(c.stored);
  RunOutput load = run_on(host, {"LOAD", c.stored});
  EXPECT_EQ(load.status, 0) << load.out;
  std::vector<uint8_t> loaded = host.files[c.stored];
  ASSERT_GE(loaded.size(), expected.size());
  loaded.resize(expected.size());
  EXPECT_EQ(loaded, expected);
  EXPECT_EQ(run_on(host, {"CHKDSK"}).out, "Complete\n");
}

const OverlapCase kOverlapCases[] = {
    {"Save2DD", MediaType::k2DD, {"SAVE NEW.TXT", "EXIT"}, "NEW.TXT"},
    {"Save2D", MediaType::k2D, {"SAVE NEW.TXT", "EXIT"}, "NEW.TXT"},
    {"SaveSyncSave2DD",
     MediaType::k2DD,
     {"SAVE NEW.TXT", "SYNC", "SAVE NEXT.TXT", "EXIT"},
     "NEXT.TXT"},
    // CLEAN fills the clusters of a file deleted since the last write-back and
    // moves an entry up: its write-back goes under the journal.
    {"CleanUnderTheJournal2DD",
     MediaType::k2DD,
     {"SAVE NEW.TXT", "SAVE NEXT.TXT", "SYNC", "KILL NEW.TXT", "CLEAN", "EXIT"},
     "NEXT.TXT"},
    {"CleanAfterSave2D", MediaType::k2D, {"SAVE NEW.TXT", "CLEAN", "EXIT"}, "NEW.TXT"},
};

INSTANTIATE_TEST_SUITE_P(DamagedTables, TrackOverlap, testing::ValuesIn(kOverlapCases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vfimg::test
