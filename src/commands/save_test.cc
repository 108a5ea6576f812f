// SAVE and BSAVE, run in process on a MemoryHost: stored bytes, FAT and
// directory results, the mode text, and what a failed store leaves behind.
#include <gtest/gtest.h>

#include <cstdio>

#include "commands/file_commands.h"
#include "disk_inspect.h"
#include "support/fault_host.h"

namespace vfimg {
namespace {

using test::bytes_of;
using test::DiskView;
using test::kDisk;
using test::pattern_bytes;
using test::run_on;

struct Media {
  MediaType type;
  const char* name;
};
const Media kMedia[] = {{MediaType::k2D, "2D"}, {MediaType::k2DD, "2DD"}, {MediaType::k2HD, "2HD"}};

std::vector<uint8_t> padded_to_sectors(std::vector<uint8_t> data) {
  data.resize((data.size() + kSectorSize - 1) / kSectorSize * kSectorSize, 0x00);
  return data;
}

std::vector<uint8_t> free_clusters_of(const DiskView& v) {
  std::vector<uint8_t> list;
  for (unsigned c = 0; c <= last_cluster(v.geometry()); ++c) {
    if (v.fat(c) == kFatFree) list.push_back(static_cast<uint8_t>(c));
  }
  return list;
}

// The chain from `start` as a list of clusters and its final mark.
std::pair<std::vector<uint8_t>, uint8_t> chain_of(const DiskView& v, uint8_t start) {
  std::vector<uint8_t> clusters;
  uint8_t c = start;
  while (c < kFatLinkLimit && clusters.size() < 200) {
    clusters.push_back(c);
    c = v.fat(c);
  }
  return {clusters, c};
}

// The chain layout a store of `stored` bytes must have: the lowest free
// clusters in order, the last one ended with 0xC0 + the sectors used in it.
void expect_layout(const DiskView& before, const DiskView& after, uint8_t start, size_t stored) {
  const DiskGeometry& g = after.geometry();
  size_t sectors = (stored + kSectorSize - 1) / kSectorSize;
  size_t clusters = (sectors + g.sectors_per_cluster - 1) / g.sectors_per_cluster;
  std::vector<uint8_t> expected = free_clusters_of(before);
  expected.resize(clusters);
  auto [chain, mark] = chain_of(after, start);
  EXPECT_EQ(chain, expected);
  EXPECT_EQ(mark, kFatEndMark + sectors - (clusters - 1) * g.sectors_per_cluster);
}

TEST(SaveRoundTrip, SaveThenLoadOnEveryMediaAroundSectorAndClusterBoundaries) {
  for (const Media& media : kMedia) {
    ImageBuilder builder(media.type);
    const std::vector<uint8_t> blank = builder.bytes();
    DiskView fresh(blank);
    const size_t cluster = fresh.geometry().sectors_per_cluster * kSectorSize;
    const size_t whole_disk = free_clusters_of(fresh).size() * cluster;
    for (size_t size : {size_t{0}, size_t{1}, size_t{251}, size_t{252}, size_t{253}, size_t{255},
                        size_t{256}, size_t{257}, cluster - 1, cluster, cluster + 1, whole_disk}) {
      SCOPED_TRACE(std::string(media.name) + " size " + std::to_string(size));
      MemoryHost host;
      host.files[kDisk] = blank;
      const std::vector<uint8_t> data = pattern_bytes(size);
      host.files["F.DAT"] = data;
      auto saved = run_on(host, {"SAVE", "F.DAT"});
      EXPECT_EQ(saved.out, "Saving \"F.DAT\" to \"F     DAT\" \n");
      EXPECT_EQ(saved.status, 0);

      DiskView v(host.files[kDisk]);
      EXPECT_EQ(v.name_of(0), "F     DAT");
      EXPECT_EQ(v.entry(0)[kEntryAttributeOffset], 0x00);
      uint8_t start = v.entry(0)[kEntryStartClusterOffset];
      if (size == 0) {
        EXPECT_EQ(start, 0xFF);
        EXPECT_EQ(v.fat_table(), fresh.fat_table());
      } else {
        EXPECT_EQ(test::chkdsk_report(host.files[kDisk]), "Complete\n");
        expect_layout(fresh, v, start, size);
        EXPECT_EQ(v.chain_bytes(start), padded_to_sectors(data));
      }

      host.files.erase("F.DAT");
      auto loaded = run_on(host, {"LOAD", "F.DAT"});
      EXPECT_EQ(loaded.out, "Loading \"F      DAT\" to \"F.DAT\"\n");
      EXPECT_EQ(loaded.status, 0);
      EXPECT_EQ(host.files["F.DAT"], padded_to_sectors(data));
      if (size == whole_disk) {
        EXPECT_EQ(run_on(host, {"FILES"}).out, "volumelavel:\nF      DAT " +
                                                   std::to_string(whole_disk / cluster) +
                                                   "  \nLeft crustor is   0\n");
      }
      EXPECT_EQ(host.open_handles(), 0);
    }
  }
}

TEST(SaveRoundTrip, BsaveThenBloadOnEveryMedia) {
  for (const Media& media : kMedia) {
    ImageBuilder builder(media.type);
    const std::vector<uint8_t> blank = builder.bytes();
    DiskView fresh(blank);
    const size_t cluster = fresh.geometry().sectors_per_cluster * kSectorSize;
    for (size_t size :
         {size_t{0}, size_t{1}, size_t{251}, size_t{252}, size_t{253}, size_t{255}, size_t{256},
          size_t{257}, cluster - 4, cluster - 3, cluster, cluster + 1, size_t{65535}}) {
      SCOPED_TRACE(std::string(media.name) + " size " + std::to_string(size));
      MemoryHost host;
      host.files[kDisk] = blank;
      const std::vector<uint8_t> data = pattern_bytes(size, 7);
      host.files["CODE.BIN"] = data;
      auto saved = run_on(host, {"BSAVE", "CODE.BIN,&HC000"});
      EXPECT_EQ(saved.out, "Saving \"CODE.BIN\" to \"CODE  BIN\" \n");
      EXPECT_EQ(saved.status, 0);

      DiskView v(host.files[kDisk]);
      EXPECT_EQ(v.entry(0)[kEntryAttributeOffset], kAttrBinary);
      uint8_t start = v.entry(0)[kEntryStartClusterOffset];
      if (size == 0) {
        EXPECT_EQ(start, 0xFF);  // no cluster and no header for an empty file
      } else {
        EXPECT_EQ(test::chkdsk_report(host.files[kDisk]), "Complete\n");
        expect_layout(fresh, v, start, size + 4);
        std::vector<uint8_t> stored = {0x00, 0xC0, static_cast<uint8_t>(size),
                                       static_cast<uint8_t>((0xC000 + size) >> 8)};
        stored.insert(stored.end(), data.begin(), data.end());
        EXPECT_EQ(v.chain_bytes(start), padded_to_sectors(stored));
      }

      host.files.erase("CODE.BIN");
      auto loaded = run_on(host, {"BLOAD", "CODE.BIN"});
      char shown[64] = "";
      if (size > 0) std::snprintf(shown, sizeof shown, " start:C000, size:%04X ", unsigned(size));
      EXPECT_EQ(loaded.out, std::string("Loading \"CODE  *BIN\" to \"CODE.BIN\"") + shown + "\n");
      EXPECT_EQ(loaded.status, 0);
      EXPECT_EQ(host.files["CODE.BIN"], data);
    }
  }
}

TEST(SaveMode, LettersAndStartAddresses) {
  struct Case {
    const char* command;
    const char* mode;
    uint8_t attribute;
    int start_address;  // -1: no header is stored
  };
  const Case cases[] = {
      {"SAVE", "", 0x00, -1},
      {"SAVE", ",DA", 0x00, -1},
      {"SAVE", ",AD", 0x80, -1},
      {"SAVE", ",pe", 0x30, -1},
      {"SAVE", ",B", 0x01, -1},
      {"SAVE", ",R", 0x40, -1},
      {"SAVE", ",P&HC000", 0x10, -1},
      {"BSAVE", "", 0x01, 0x0000},
      {"BSAVE", ",&HC000", 0x01, 0xC000},
      {"BSAVE", ",49152", 0x01, 0xC000},
      {"BSAVE", ",&h12", 0x01, 0x0012},
      {"BSAVE", ",&H", 0x01, 0x00FF},
      {"BSAVE", ",RD&H100", 0xC1, 0x0100},
      {"BSAVE", ",12x", 0x01, 12},
      {"BSAVE", ",70000", 0x01, 0x1170},
      {"BSAVE", ",&HC000,P", 0x01, 0xC000},
  };
  const std::vector<uint8_t> data = pattern_bytes(300);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " A.BIN" + c.mode);
    MemoryHost host;
    host.files[kDisk] = ImageBuilder(MediaType::k2D).bytes();
    host.files["A.BIN"] = data;
    auto r = run_on(host, {c.command, std::string("A.BIN") + c.mode});
    EXPECT_EQ(r.out, "Saving \"A.BIN\" to \"A     BIN\" \n");
    DiskView v(host.files[kDisk]);
    EXPECT_EQ(v.entry(0)[kEntryAttributeOffset], c.attribute);
    std::vector<uint8_t> stored = v.chain_bytes(v.entry(0)[kEntryStartClusterOffset]);
    std::vector<uint8_t> expected;
    if (c.start_address >= 0) {
      uint16_t start = static_cast<uint16_t>(c.start_address);
      uint16_t end = static_cast<uint16_t>(start + data.size());
      expected = {uint8_t(start), uint8_t(start >> 8), uint8_t(end), uint8_t(end >> 8)};
    }
    expected.insert(expected.end(), data.begin(), data.end());
    EXPECT_EQ(stored, padded_to_sectors(expected));
  }
}

TEST(SaveMode, RefusedCharacterStopsTheCommandBeforeItsFiles) {
  for (const char* argument : {"A.BIN,&X", "A.BIN,Q", "A.BIN,B Q"}) {
    MemoryHost host;
    host.files[kDisk] = ImageBuilder(MediaType::k2D).bytes();
    host.files["A.BIN"] = pattern_bytes(10);
    host.files["B.BIN"] = pattern_bytes(10);
    const std::vector<uint8_t> before = host.files[kDisk];
    auto r = run_on(host, {"SAVE", "B.BIN", argument});
    EXPECT_EQ(r.out,
              "Saving \"B.BIN\" to \"B     BIN\" \nUnknown mode\n\nCommand 'SAVE' execute error\n")
        << argument;
    EXPECT_EQ(r.status, 254);
    DiskView v(host.files[kDisk]);
    EXPECT_EQ(v.name_of(0), "B     BIN");  // the earlier argument stays stored
    EXPECT_EQ(v.entry(1)[0], kEntryNeverUsed);
  }
}

TEST(SaveFiles, HostSearchSlotsAndReplacement) {
  ImageBuilder b(MediaType::k2D);
  b.add_file("OLD.TXT", pattern_bytes(3000, 3));  // clusters 1 and 2
  b.add_file("KEEP.TXT", pattern_bytes(100, 4), kAttrWriteProtect);
  b.add_file("GONE.TXT", pattern_bytes(10, 5));
  b.entry(2)[0] = kEntryDeleted;  // a deleted slot before the never-used ones
  b.set_fat(4, kFatFree);
  b.entry(2)[12] = 0x5A;  // bytes past the start cluster stay as the slot held them
  MemoryHost host;
  host.files[kDisk] = b.bytes();
  host.files["OLD.TXT"] = pattern_bytes(600, 9);
  host.files["KEEP.TXT"] = pattern_bytes(10, 9);
  host.files["NEW.TXT"] = pattern_bytes(10, 10);
  host.files["ABCDEFGH.DOC"] = pattern_bytes(5000, 11);
  host.files["ABCDEFGH.TXT"] = pattern_bytes(20, 12);
  host.files["sub/IN.DAT"] = pattern_bytes(1, 13);
  host.files["other/IN.DAT"] = pattern_bytes(2, 13);

  auto r = run_on(host, {"SAVE", "*.TXT", "NOMATCH.*", "ABCDEFGH.*,R", "sub/*", "other/*"});
  EXPECT_EQ(r.out,
            "Saving \"ABCDEFGH.TXT\" to \"ABCDEFGH.\" \n"
            "Saving \"KEEP.TXT\" to \"KEEP  TXT\"  Write protected\n"
            "Saving \"NEW.TXT\" to \"NEW   TXT\" \n"
            "Saving \"OLD.TXT\" to \"OLD   TXT\" \n"
            "File not found: NOMATCH.*\n"
            "Saving \"ABCDEFGH.DOC\" to \"ABCDEFGH.\" Same name as \"ABCDEFGH.TXT\" saved before;"
            " not saved\n"
            "Saving \"ABCDEFGH.TXT\" to \"ABCDEFGH.\" Same name as \"ABCDEFGH.TXT\" saved before;"
            " not saved\n"
            "Saving \"IN.DAT\" to \"IN    DAT\" \n"
            // Host files are named by their base names, as in the Saving line.
            "Saving \"IN.DAT\" to \"IN    DAT\" Same name as \"IN.DAT\" saved before; not saved\n"
            "\nCommand 'SAVE' execute error\n");
  EXPECT_EQ(r.status, 254);
  DiskView v(host.files[kDisk]);
  EXPECT_EQ(test::chkdsk_report(host.files[kDisk]), "Complete\n");
  // OLD.TXT kept its slot. Its own clusters 1 and 2, still named by the
  // directory on the disk, were not reused while others were free: it took
  // 6, after ABCDEFGH.TXT's 4 and NEW.TXT's 5. ABCDEFGH.DOC then took 4 back
  // (free on the disk, and only this run's data in it), 7 and 8, and the
  // ABCDEFGH.TXT replacing it took 4 once more.
  EXPECT_EQ(v.name_of(0), "OLD   TXT");
  EXPECT_EQ(v.entry(0)[kEntryStartClusterOffset], 6);
  EXPECT_EQ(v.fat(6), 0xC3);
  EXPECT_EQ(v.fat(1), kFatFree);
  EXPECT_EQ(v.fat(2), kFatFree);
  EXPECT_EQ(v.entry(2)[kEntryStartClusterOffset], 4);
  EXPECT_EQ(v.entry(4)[kEntryStartClusterOffset], 7);
  EXPECT_EQ(v.name_of(1), "KEEP  TXT");
  EXPECT_EQ(v.chain_bytes(v.entry(1)[kEntryStartClusterOffset]),
            padded_to_sectors(pattern_bytes(100, 4)));
  // The first new name went into the deleted slot, its byte 12 untouched;
  // host files of the same packed name found later in the command were not
  // stored over it.
  EXPECT_EQ(v.name_of(2), "ABCDEFGH.");
  EXPECT_EQ(v.entry(2)[kEntryAttributeOffset], 0);
  EXPECT_EQ(v.entry(2)[12], 0x5A);
  EXPECT_EQ(v.chain_bytes(v.entry(2)[kEntryStartClusterOffset]),
            padded_to_sectors(pattern_bytes(20, 12)));
  EXPECT_EQ(v.name_of(3), "NEW   TXT");
  EXPECT_EQ(v.name_of(4), "IN    DAT");
  EXPECT_EQ(v.entry(5)[0], kEntryNeverUsed);
  EXPECT_EQ(host.open_handles(), 0);
}

TEST(SaveFiles, HostNameWithWildcardCharactersReplacesOnlyThatName) {
  ImageBuilder b(MediaType::k2D);
  b.add_file("AB.BIN", pattern_bytes(10, 1));
  MemoryHost host;
  host.files[kDisk] = b.bytes();
  host.files["A*.BIN"] = pattern_bytes(10, 2);
  auto r = run_on(host, {"SAVE", "A[*].BIN"});
  EXPECT_EQ(r.out, "Saving \"A*.BIN\" to \"A*    BIN\" \n");
  DiskView v(host.files[kDisk]);
  EXPECT_EQ(v.name_of(0), "AB    BIN");
  EXPECT_EQ(v.name_of(1), "A*    BIN");
}

// A stored first byte of 0xFF would end the directory there (every later
// entry would vanish); the file is refused, the others are stored.
TEST(SaveFiles, NameWhoseFirstByteWouldEndTheDirectoryIsRefused) {
  for (const char* command : {"SAVE", "BSAVE"}) {
    SCOPED_TRACE(command);
    ImageBuilder b(MediaType::k2D);
    b.add_file("KEEP.BAS", pattern_bytes(10, 1));
    MemoryHost host;
    host.files[kDisk] = b.bytes();
    host.files
        ["\xFF"
         "AB.DAT"] = pattern_bytes(10, 2);
    host.files["OK.DAT"] = pattern_bytes(10, 3);
    auto r = run_on(host, {command, "*.DAT"});
    EXPECT_NE(r.out.find("Saving \"\xFF"
                         "AB.DAT\" to \"\xFF"
                         "AB   DAT\"  Bad file name\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.status, 254);
    DiskView v(host.files[kDisk]);
    EXPECT_EQ(v.name_of(0), "KEEP  BAS");
    EXPECT_EQ(v.name_of(1), "OK    DAT");
    EXPECT_EQ(v.entry(2)[0], 0xFF);
  }
}

// FAT copy 1 on the disk only orders the clusters: one that it holds in use
// and the FAT in memory holds free is taken last, never refused.
TEST(SaveFiles, RawWriteToTheFatOnDiskCostsNoSpace) {
  ImageBuilder b(MediaType::k2D);
  MemoryHost host;
  host.files[kDisk] = b.bytes();
  host.files["fat.bin"] = std::vector<uint8_t>(256, 0x01);  // every cluster links on
  host.files["A.DAT"] = pattern_bytes(9000, 4);
  // The READ of another track writes the changed FAT track to the disk.
  host.input_lines = {"WRITE 1,18,14 fat.bin", "READ 0,1 t.bin", "SAVE A.DAT", "EXIT"};
  auto r = run_on(host, {"SHELL"});
  EXPECT_EQ(r.out.find("Disk full"), std::string::npos) << r.out;
  EXPECT_EQ(r.status, 0) << r.out;
  host.files.erase("A.DAT");
  EXPECT_EQ(run_on(host, {"LOAD", "A.DAT"}).status, 0);
  host.files["A.DAT"].resize(9000);
  EXPECT_EQ(host.files["A.DAT"], pattern_bytes(9000, 4));
  EXPECT_EQ(run_on(host, {"CHKDSK"}).out, "Complete\n");
}

TEST(SaveFiles, EmptyFileReplacingAStoredOneFreesItsClusters) {
  ImageBuilder b(MediaType::k2D);
  b.add_file("E.DAT", pattern_bytes(5000));  // clusters 1 to 3
  MemoryHost host;
  host.files[kDisk] = b.bytes();
  host.files["E.DAT"] = {};
  auto r = run_on(host, {"SAVE", "E.DAT,P"});
  EXPECT_EQ(r.out, "Saving \"E.DAT\" to \"E     DAT\" \n");
  DiskView v(host.files[kDisk]);
  EXPECT_EQ(v.entry(0)[kEntryStartClusterOffset], 0xFF);
  EXPECT_EQ(v.entry(0)[kEntryAttributeOffset], kAttrWriteProtect);
  for (unsigned c = 1; c <= 3; ++c) EXPECT_EQ(v.fat(c), kFatFree) << c;
  EXPECT_EQ(test::chkdsk_report(host.files[kDisk]),
            "File \"E      DAT\" illigal start crustor\nComplete\n");
  EXPECT_EQ(run_on(host, {"FILES"}).out, "volumelavel:\nE      DAT 0    \nLeft crustor is 157\n");
}

TEST(SaveFiles, FullDirectoryRefusesOnlyNewNames) {
  ImageBuilder b(MediaType::k2D);
  for (size_t i = 0; i < 192; ++i) {
    std::string name = "F";  // appended, not "F" + ...: GCC 12 -O3 warns wrongly on that
    name += std::to_string(i);
    b.set_entry(i, name, 0, 0xFF);
  }
  MemoryHost host;
  host.files[kDisk] = b.bytes();
  host.files["F7"] = pattern_bytes(10);
  host.files["NEW"] = pattern_bytes(10);
  auto r = run_on(host, {"SAVE", "F7", "NEW"});
  EXPECT_EQ(r.out,
            "Saving \"F7\" to \"F7       \" \n"
            "Saving \"NEW\" to \"NEW      \" Directryentry full\n"
            "\nCommand 'SAVE' execute error\n");
  EXPECT_EQ(r.status, 254);
  DiskView v(host.files[kDisk]);
  EXPECT_EQ(v.entry(7)[kEntryStartClusterOffset], 1);
}

TEST(SaveFiles, TooLargeBinarySkipsTheRestOfItsPatternOnly) {
  ImageBuilder b(MediaType::k2D);
  b.add_file("A.BIN", pattern_bytes(10));
  // 34 free clusters once A.BIN is freed: a 70000-byte file passes the
  // whole-cluster check but needs 35, and the size limit is what refuses it.
  b.add_file("PAD", pattern_bytes((157 - 34) * 2048));
  MemoryHost host;
  host.files[kDisk] = b.bytes();
  host.files["A.BIN"] = pattern_bytes(70000);
  host.files["B.BIN"] = pattern_bytes(10);
  host.files["C.DAT"] = pattern_bytes(10);
  const std::vector<uint8_t> before = host.files[kDisk];
  auto r = run_on(host, {"BSAVE", "?.BIN", "C.DAT"});
  EXPECT_EQ(r.out,
            "Saving \"A.BIN\" to \"A     BIN\" Too large binaly\n"
            "Saving \"C.DAT\" to \"C     DAT\" \n"
            "\nCommand 'BSAVE' execute error\n");
  EXPECT_EQ(r.status, 254);
  DiskView v(host.files[kDisk]);
  EXPECT_EQ(v.chain_bytes(v.entry(0)[kEntryStartClusterOffset]),
            padded_to_sectors(pattern_bytes(10)));  // the stored A.BIN survives
  EXPECT_EQ(v.name_of(2), "C     DAT");

  host.files[kDisk] = before;
  host.files["A.BIN"] = pattern_bytes(65535);
  EXPECT_EQ(run_on(host, {"BSAVE", "A.BIN"}).out, "Saving \"A.BIN\" to \"A     BIN\" \n");
}

// Each failure leaves the image as it was: the replaced file is still there
// with its bytes, no 0xF0 mark and no half file, and the run writes nothing
// back when nothing else changed.
TEST(SaveFailure, ChecksThatFailBeforeStoringLeaveTheImageUntouched) {
  struct Case {
    const char* name;
    std::vector<uint8_t> host_data;
    bool image_free_marks_past_end;
    bool write_protect;
    std::string expected;
  };
  const std::string line = "Saving \"OLD.DAT\" to \"OLD   DAT\" ";
  const Case cases[] = {
      {"more than the disk and the old file hold", pattern_bytes(10 * 2048 + 1), false, false,
       line + "Disk full\n"},
      {"fits only on free marks past the disk's end", pattern_bytes(10 * 2048 + 1), true, false,
       line + "Disk full\n"},
      {"write-protected image", pattern_bytes(300), false, true,
       line + "Write protected\n\nDiskfile write error\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageBuilder b(MediaType::k2D);
    b.add_file("OLD.DAT", pattern_bytes(4000, 2));           // clusters 1, 2
    b.add_file("PAD", pattern_bytes((157 - 2 - 8) * 2048));  // leaves 8 free
    if (c.image_free_marks_past_end) {
      for (unsigned cl = 160; cl < 192; ++cl) b.set_fat(static_cast<uint8_t>(cl), kFatFree);
    }
    b.set_write_protect(c.write_protect ? 1 : 0);
    MemoryHost host;
    host.files[kDisk] = b.bytes();
    host.files["OLD.DAT"] = c.host_data;
    const std::vector<uint8_t> before = host.files[kDisk];
    auto r = run_on(host, {"SAVE", "OLD.DAT"});
    EXPECT_EQ(r.out, c.expected + "\nCommand 'SAVE' execute error\n");
    EXPECT_EQ(r.status, 254);
    EXPECT_TRUE(host.files[kDisk] == before) << "the DiskFile changed";
    EXPECT_EQ(host.open_handles(), 0);
  }
}

TEST(SaveFailure, HostFaultsBeforeAnyOldSectorIsOverwrittenKeepTheOldFile) {
  struct Case {
    const char* name;
    const char* call;  // the failing file call
    Fault fault;
    const char* message;
  };
  const Case cases[] = {
      {"open fails", "open OLD.DAT", Fault::kError, "Datafile(input) open error"},
      {"length fails", "length OLD.DAT", Fault::kError, "Datafile(input) open error"},
      {"first read fails", "read OLD.DAT", Fault::kError, "Datafile input error"},
      {"first read gives nothing", "read OLD.DAT", Fault::kNothing, "Datafile input error"},
  };
  // The host file is read whole before the store begins, so the old file
  // stays even where its clusters are the only ones the new one can take.
  ImageBuilder spacious(MediaType::k2D);
  spacious.add_file("OLD.DAT", pattern_bytes(4000, 2));
  ImageBuilder full(MediaType::k2D);
  full.add_file("OLD.DAT", pattern_bytes(4000, 2));
  full.add_file("FILL", pattern_bytes((157 - 2 - 3) * 2048, 3));  // 3 free after OLD's 2
  for (const ImageBuilder* image : {&spacious, &full}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (image == &full ? " on a full disk" : ""));
      const ImageBuilder& b = *image;
      MemoryHost dry;
      dry.files[kDisk] = b.bytes();
      dry.files["OLD.DAT"] = pattern_bytes(9000);
      run_on(dry, {"SAVE", "OLD.DAT"});
      MemoryHost inner;
      inner.files[kDisk] = b.bytes();
      inner.files["OLD.DAT"] = pattern_bytes(9000);
      FaultHost host(inner);
      host.fail_at(test::call_number(dry, c.call), c.fault);
      auto r = run_on(host, {"SAVE", "OLD.DAT"});
      EXPECT_TRUE(host.fired());
      EXPECT_EQ(r.out, std::string("Saving \"OLD.DAT\" to \"OLD   DAT\" ") + c.message +
                           "\n\nCommand 'SAVE' execute error\n");
      EXPECT_TRUE(inner.files[kDisk] == b.bytes()) << "the DiskFile changed";
      EXPECT_EQ(inner.open_handles(), 0);
    }
  }
}

// A sector that cannot be written stops the store in the middle of the new
// file. The old file's clusters are reached only when no other cluster is
// free, and then only after its deletion was written back.
TEST(SaveFailure, WriteErrorInsideTheDataUndoesTheNewFile) {
  // Old file in clusters 3 and 4, free clusters 1 and 2 below it; the new
  // file needs three clusters, and the fourth sector of cluster `bad` is
  // missing from its track.
  struct Case {
    const char* name;
    bool replace;  // the host file has the stored file's name
    uint8_t bad;
    bool disk_full;  // no cluster is free beyond 1 and 2
    bool old_survives;
  };
  const Case cases[] = {
      {"new name, fails in its second cluster", false, 2, false, true},
      {"replacement, fails before reaching the old clusters", true, 2, false, true},
      {"replacement, fails in the third free cluster", true, 5, false, true},
      {"replacement on a full disk, fails after overwriting the old clusters", true, 3, true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageBuilder b(MediaType::k2D);
    b.add_file("PAD", pattern_bytes(4096));  // clusters 1, 2 for now
    b.add_file("OLD.DAT", pattern_bytes(4000, 2));
    if (c.disk_full) b.add_file("FILL", pattern_bytes((157 - 4) * 2048, 3));
    b.entry(0)[0] = kEntryDeleted;
    b.set_fat(1, kFatFree);
    b.set_fat(2, kFatFree);
    SectorAddress bad_sector;
    cluster_to_sector(b.geometry(), c.bad, &bad_sector);
    bad_sector.record += 3;
    b.set_sector_record(bad_sector, 0x77);
    const std::string host_name = c.replace ? "OLD.DAT" : "NEW.DAT";
    MemoryHost host;
    host.files[kDisk] = b.bytes();
    host.files[host_name] = pattern_bytes(5000, 9);
    DiskView before(host.files[kDisk]);
    auto r = run_on(host, {"SAVE", host_name});
    std::string packed = c.replace ? "OLD   DAT" : "NEW   DAT";
    EXPECT_EQ(r.out, "Saving \"" + host_name + "\" to \"" + packed +
                         "\" Diskfile write error\n\nCommand 'SAVE' execute error\n");
    EXPECT_EQ(r.status, 254);
    DiskView v(host.files[kDisk]);
    EXPECT_EQ(test::chkdsk_report(host.files[kDisk]), "Complete\n");
    for (unsigned cl = 1; cl <= 2; ++cl) EXPECT_EQ(v.fat(cl), kFatFree) << cl;
    if (c.old_survives) {
      EXPECT_EQ(v.fat_table(), before.fat_table());
      EXPECT_EQ(v.name_of(1), "OLD   DAT");
      EXPECT_EQ(v.chain_bytes(v.entry(1)[kEntryStartClusterOffset]),
                padded_to_sectors(pattern_bytes(4000, 2)));
      EXPECT_EQ(v.entry(2)[0], kEntryNeverUsed);
    } else {
      EXPECT_EQ(v.entry(1)[0], kEntryDeleted);
      for (unsigned cl = 3; cl <= 4; ++cl) EXPECT_EQ(v.fat(cl), kFatFree) << cl;
    }
  }
}

TEST(SaveFiles, CommandWordAloneFailsSilently) {
  MemoryHost host;
  host.files[kDisk] = ImageBuilder(MediaType::k2D).bytes();
  for (const char* word : {"SAVE", "BSAVE"}) {
    auto r = run_on(host, {word});
    EXPECT_EQ(r.out, std::string("\nCommand '") + word + "' execute error\n");
    EXPECT_EQ(r.status, 254);
  }
  auto r = run_on(host, {"SAVE", "NOTHING.*"});
  EXPECT_EQ(r.out, "File not found: NOTHING.*\n\nCommand 'SAVE' execute error\n");
  EXPECT_EQ(r.status, 254);
}

}  // namespace
}  // namespace vfimg
