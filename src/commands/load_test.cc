// LOAD and BLOAD, run in process on a MemoryHost over crafted images.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "commands/file_commands.h"
#include "disk_inspect.h"
#include "support/fault_host.h"

namespace vfimg {
namespace {

using test::DiskView;
using test::kDisk;
using test::pattern_bytes;
using test::run_on;

// Fills the sectors of `cluster`: sector i of the cluster holds seed + i.
void fill_cluster(ImageBuilder& b, uint8_t cluster, uint8_t seed) {
  // Stepping the record number is enough because a cluster's sectors lie in a row on one track:
  // cluster 1 of a 2D image is records 9 to 16.
  SectorAddress a;
  cluster_to_sector(b.geometry(), cluster, &a);
  for (unsigned s = 0; s < b.geometry().sectors_per_cluster; ++s, ++a.record) {
    std::memset(b.sector(a), seed + s, kSectorSize);
  }
}

// Expected counterpart of fill_cluster: sectors_of(0x20, 3) gives 768 bytes, 256 each of 0x20,
// 0x21 and 0x22.
std::vector<uint8_t> sectors_of(uint8_t seed, unsigned count) {
  std::vector<uint8_t> out;
  for (unsigned s = 0; s < count; ++s) out.insert(out.end(), kSectorSize, uint8_t(seed + s));
  return out;
}

std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A binary file in cluster 1 whose header claims `length` bytes from 0x9000
// and whose chain holds `sectors` sectors.
ImageBuilder binary_with_header(uint16_t length, uint8_t sectors) {
  ImageBuilder b(MediaType::k2D);
  fill_cluster(b, 1, 0x10);
  // Written after the fill, which would otherwise overwrite the header. Record 9 of head 0 starts
  // cluster 1.
  uint8_t* first = b.sector({0, 0, 9});
  put_le16(first, 0x9000);
  // The header stores an end address, not a length, so the reader gets the length by subtraction:
  // 300 is stored as 0x912C.
  put_le16(first + 2, static_cast<uint16_t>(0x9000 + length));
  // The end mark carries the number of sectors used in the last cluster: two give 0xC2.
  b.set_fat(1, kFatEndMark + sectors);
  b.set_entry(0, "B.BIN", kAttrBinary, 1);
  return b;
}

TEST(Bload, CutsOrReportsByTheHeaderLength) {
  // Sector i of the chain holds 0x10 + i; `taken` is what goes to the host
  // file from each sector in turn (the first loses its 4 header bytes).
  struct Case {
    uint16_t length;
    std::vector<size_t> taken;
    const char* tail;
  };
  // The length cuts the sector in which it runs out, but later sectors are still copied whole. For
  // 300 bytes in three sectors, 252 + 48 + 256 = 556 bytes are written, hence +256. For 1000 in
  // two sectors just 252 + 256 = 508 exist, hence -492. A length of 0 cuts nothing. Unused bytes
  // inside the cut sector, 208 in the first case, are not reported.
  const Case cases[] = {
      {300, {252, 48}, ""},
      {300, {252, 48, 256}, "Filesize Illigal, Differ to realsize is +256"},
      {1000, {252, 256}, "Filesize Illigal, Differ to realsize is -492"},
      {0, {252}, "Filesize Illigal, Differ to realsize is +252"},
      {252, {252}, ""},
      {253, {252}, "Filesize Illigal, Differ to realsize is -1"},
  };
  for (const Case& c : cases) {
    uint8_t sectors = static_cast<uint8_t>(c.taken.size());
    SCOPED_TRACE(std::to_string(c.length) + " in " + std::to_string(sectors) + " sectors");
    MemoryHost host;
    host.files[kDisk] = binary_with_header(c.length, sectors).bytes();
    auto r = run_on(host, {"BLOAD", "B.BIN"});
    char shown[40];
    std::snprintf(shown, sizeof shown, " start:9000, size:%04X ", c.length);
    EXPECT_EQ(r.out, std::string("Loading \"B     *BIN\" to \"B.BIN\"") + shown + c.tail + "\n");
    // A size mismatch is just a notice in the output; the command still succeeds.
    EXPECT_EQ(r.status, 0);
    std::vector<uint8_t> expected;
    for (size_t i = 0; i < c.taken.size(); ++i)
      expected.insert(expected.end(), c.taken[i], 0x10 + i);
    EXPECT_EQ(host.files["B.BIN"], expected);
  }
}

TEST(Load, CopiesWholeSectorsOfLiveEntriesInDirectoryOrder) {
  ImageBuilder b(MediaType::k2D);
  fill_cluster(b, 1, 0x20);
  fill_cluster(b, 2, 0x40);
  // Cluster 1 is used whole and 0xC3 takes three sectors of cluster 2, so TEXT.TXT is 8 + 3 = 11
  // sectors long.
  b.set_fat(1, 2);
  b.set_fat(2, 0xC3);
  b.set_entry(0, "TEXT.TXT", 0x00, 1);
  b.set_entry(1, "GONE.TXT", 0x00, 1);
  // Set after set_entry, which writes the name. The start cluster stays valid, so the mark alone
  // keeps this entry from being loaded.
  b.entry(1)[0] = kEntryDeleted;
  b.set_entry(2, "A B", 0x80, 0xFF);  // no cluster: an empty host file
  b.set_entry(3, "ZERO", 0x00, 3);
  b.set_fat(3, 0xC0);              // a last cluster with no sector used
  b.set_entry(4, "A_B", 0x00, 2);  // same host name as "A B": copied later, wins
  b.set_entry(5, "WIDE", 0x00, 1);
  MemoryHost host;
  host.files[kDisk] = b.bytes();
  // Each pattern searches the directory from its start, so TEXT.TXT matches both and is loaded
  // twice. `*.*` also takes names without an extension.
  auto r = run_on(host, {"LOAD", "*.*", "?EXT.TXT"});
  EXPECT_EQ(r.out,
            "Loading \"TEXT   TXT\" to \"TEXT.TXT\"\n"
            "Loading \"A B   .   \" to \"A_B\"\n"
            "Loading \"ZERO      \" to \"ZERO\"\n"
            "Loading \"A_B       \" to \"A_B\"\n"
            "Loading \"WIDE      \" to \"WIDE\"\n"
            "Loading \"TEXT   TXT\" to \"TEXT.TXT\"\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(host.files["TEXT.TXT"], concat(sectors_of(0x20, 8), sectors_of(0x40, 3)));
  EXPECT_EQ(host.files["ZERO"], std::vector<uint8_t>{});
  EXPECT_EQ(host.files["A_B"], sectors_of(0x40, 3));
  // count() is used here because operator[] would create the missing entry.
  EXPECT_EQ(host.files.count("GONE.TXT"), 0u);
  EXPECT_EQ(host.open_handles(), 0);
}

TEST(Load, EndMarkBeyondTheClusterGivesOnlyThatClustersSectors) {
  for (bool binary : {false, true}) {
    SCOPED_TRACE(binary ? "BLOAD" : "LOAD");
    ImageBuilder b(MediaType::k2D);
    fill_cluster(b, 1, 0x20);  // head 0, records 9-16
    fill_cluster(b, 2, 0x60);  // head 1, records 1-8: another file's data
    fill_cluster(b, 3, 0x80);
    // The mark is 0xC0 + 9 on an eight-sector cluster. Bytes from 0x60 up in OVER's host file
    // would show that cluster 2 was read.
    b.set_fat(1, 0xC9);
    b.set_fat(3, 0xC1);
    b.set_entry(0, "OVER", binary ? kAttrBinary : 0x00, 1);
    b.set_entry(1, "NEXT", binary ? kAttrBinary : 0x00, 3);
    MemoryHost host;
    host.files[kDisk] = b.bytes();
    auto r = run_on(host, {binary ? "BLOAD" : "LOAD", "OVER", "NEXT"});
    EXPECT_EQ(r.status, 254);
    EXPECT_NE(r.err.find("vfimg: OVER: end mark C9 of cluster 1 claims 9 sectors, but a cluster "
                         "holds 8; only its own sectors were copied\n"),
              std::string::npos)
        << r.err;
    // The command goes on with the next file, then fails.
    EXPECT_NE(r.out.find("Loading \"NEXT"), std::string::npos);
    EXPECT_NE(r.out.find("\nCommand '"), std::string::npos);
    std::vector<uint8_t> whole = sectors_of(0x20, 8);
    // For BLOAD the fill doubles as the header: its first four bytes are 0x20, so start and end
    // are both 0x2020 and the length is 0. Nothing is cut, and 2048 - 4 = 2044 bytes are expected.
    if (binary) {
      uint16_t start = get_le16(whole.data());
      uint16_t length = static_cast<uint16_t>(get_le16(whole.data() + 2) - start);
      whole.erase(whole.begin(), whole.begin() + 4);
      if (length != 0 && length < whole.size()) whole.resize(length);
    }
    EXPECT_EQ(host.files["OVER"], whole);
  }
}

TEST(Load, RefusalsAndEmptyChains) {
  ImageBuilder b(MediaType::k2D);
  fill_cluster(b, 1, 0x20);
  b.set_fat(1, 0xC1);
  // The first three entries share cluster 1, so their attributes alone decide the outcome. BLOAD
  // tests for a binary file before read protection: SECRET is refused as not binary, SBIN as read
  // protected.
  b.set_entry(0, "TEXT", 0x00, 1);
  b.set_entry(1, "SECRET", kAttrReadProtect, 1);
  b.set_entry(2, "SBIN", kAttrReadProtect | kAttrBinary, 1);
  // Without a cluster there is no header to read, so no start or size is printed and the host file
  // is empty.
  b.set_entry(3, "EMPTY", kAttrBinary, 0xFF);
  MemoryHost host;
  host.files[kDisk] = b.bytes();
  auto r = run_on(host, {"BLOAD", "*"});
  EXPECT_EQ(r.out,
            "Loading \"TEXT      \" to \"TEXT\" Not binaly file\n"
            "Loading \"SECRET    \" to \"SECRET\" Not binaly file\n"
            "Loading \"SBIN  *   \" to \"SBIN\" Read protected\n"
            "Loading \"EMPTY *   \" to \"EMPTY\"\n"
            "\nCommand 'BLOAD' execute error\n");
  // A refused entry is not copied: the walk goes on, but the command failed.
  EXPECT_EQ(r.status, 254);
  EXPECT_EQ(host.files.count("TEXT") + host.files.count("SECRET") + host.files.count("SBIN"), 0u);
  EXPECT_EQ(host.files["EMPTY"], std::vector<uint8_t>{});
  r = run_on(host, {"LOAD", "SECRET"});
  EXPECT_EQ(r.out,
            "Loading \"SECRET    \" to \"SECRET\" Read protected\n"
            "\nCommand 'LOAD' execute error\n");
}

TEST(Load, ArgumentsAndPatternsThatFindNothing) {
  MemoryHost host;
  host.files[kDisk] = ImageBuilder(MediaType::k2D).bytes();
  auto r = run_on(host, {"LOAD"});
  EXPECT_EQ(r.out, "\nCommand 'LOAD' execute error\n");
  EXPECT_EQ(r.status, 254);
  // A pattern without a match is reported and the next one is still tried before the command
  // fails.
  r = run_on(host, {"BLOAD", "NONE", "*.*"});
  EXPECT_EQ(r.out, "File not found: NONE\nFile not found: *.*\n\nCommand 'BLOAD' execute error\n");
  EXPECT_EQ(r.status, 254);
}

// A chain that stops part way keeps the bytes copied so far and stops the
// command; later entries are not copied.
// A chain that stops part way stops the command; the host file of that name
// stays as it was, nothing half-copied is left, and later entries are not
// copied.
TEST(Load, ChainsThatCannotBeFollowedStopTheCommand) {
  struct Case {
    const char* name;
    std::function<void(ImageBuilder&)> damage;
    std::string message;
  };
  // Cluster 160 is the first past the end of a 2D disk. Record 3 of head 1 is the third sector of
  // cluster 2, so both sector faults come after ten good sectors. The loop message names the
  // cluster reached a second time, 1 in both loops.
  const Case cases[] = {
      {"link past the last cluster", [](ImageBuilder& b) { b.set_fat(2, 160); }, "Disk overrun\n"},
      {"missing sector",
       [](ImageBuilder& b) {
         b.set_sector_record({1, 0, 3}, 0x55);
       },
       "Diskfile read error\n"},
      {"sector of the wrong size",
       [](ImageBuilder& b) {
         b.set_sector_data_size({1, 0, 3}, 512);
       },
       "Illigal sector size H:1 C: 0 R: 3\nDiskfile read error\n"},
      {"chain that loops back", [](ImageBuilder& b) { b.set_fat(2, 1); },
       "Link looped at crustor 1\n"},
      {"cluster that links to itself", [](ImageBuilder& b) { b.set_fat(1, 1); },
       "Link looped at crustor 1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageBuilder b(MediaType::k2D);
    fill_cluster(b, 1, 0x20);
    fill_cluster(b, 2, 0x40);
    b.set_fat(1, 2);
    b.set_fat(2, 0xC8);
    b.set_entry(0, "BROKEN", 0x00, 1);
    b.set_entry(1, "LATER", 0x00, 1);
    // Runs after the sound chain 1 -> 2 is set up, since those calls would undo the damage.
    c.damage(b);
    MemoryHost host;
    host.files[kDisk] = b.bytes();
    host.files["BROKEN"] = pattern_bytes(10);
    auto r = run_on(host, {"LOAD", "*"});
    EXPECT_EQ(r.out, "Loading \"BROKEN    \" to \"BROKEN\"" + c.message +
                         "\nCommand 'LOAD' execute error\n");
    EXPECT_EQ(r.status, 254);
    EXPECT_EQ(host.files["BROKEN"], pattern_bytes(10));
    // The count also shows that LATER was not loaded and no temporary file remains.
    EXPECT_EQ(host.files.size(), 2u) << "only the DiskFile and the old BROKEN";
    EXPECT_EQ(host.open_handles(), 0);
  }
}

TEST(Load, LoopThroughEveryClusterOfTheDiskEndsAfterOnePass) {
  for (MediaType media : {MediaType::k2D, MediaType::k2HD}) {
    ImageBuilder b(media);
    // The blank image tells which clusters are free, so the ring leaves out reserved ones on
    // either media.
    DiskView fresh(b.bytes());
    std::vector<uint8_t> free;
    for (unsigned c = 0; c <= last_cluster(b.geometry()); ++c) {
      if (fresh.fat(c) == kFatFree) free.push_back(static_cast<uint8_t>(c));
    }
    // The modulo links the last free cluster back to the first: with three free, index 2 goes to
    // (2 + 1) % 3 = 0.
    for (size_t i = 0; i < free.size(); ++i) b.set_fat(free[i], free[(i + 1) % free.size()]);
    b.set_entry(0, "RING", 0x00, free[0]);
    MemoryHost host;
    host.files[kDisk] = b.bytes();
    auto r = run_on(host, {"LOAD", "RING"});
    EXPECT_EQ(r.out, "Loading \"RING      \" to \"RING\"Link looped at crustor " +
                         std::to_string(free[0]) + "\n\nCommand 'LOAD' execute error\n");
    EXPECT_EQ(host.files.size(), 1u) << "no host file is left of a chain that loops";
  }
}

TEST(Load, HostFailuresStopTheCommand) {
  ImageBuilder b(MediaType::k2D);
  fill_cluster(b, 1, 0x20);
  b.set_fat(1, 0xC8);
  b.set_entry(0, "DATA", 0x00, 1);
  struct Case {
    const char* call;
    const char* message;
  };
  // DATA is written as .vfimg-DATA.RANDOM.tmp and renamed into place when whole.
  for (const Case& c : {Case{"file_kind DATA", "Datafile open error"},
                        Case{"open .vfimg-DATA.", "Datafile open error"},
                        Case{"write .vfimg-DATA.", "Datafile output error"},
                        Case{"close .vfimg-DATA.", "Datafile output error"},
                        Case{"copy_permissions DATA", "Datafile output error"},
                        Case{"rename .vfimg-DATA.", "Datafile output error"}}) {
    SCOPED_TRACE(c.call);
    // The dry run records the host calls, and call_number turns a call's text into the position
    // that fail_at needs. Both hosts must start with the same files, or the positions would not
    // match.
    MemoryHost dry;
    dry.files[kDisk] = b.bytes();
    dry.files["DATA"] = pattern_bytes(5);
    run_on(dry, {"LOAD", "DATA"});
    MemoryHost inner;
    inner.files[kDisk] = b.bytes();
    inner.files["DATA"] = pattern_bytes(5);
    FaultHost host(inner);
    host.fail_at(test::call_number(dry, c.call), Fault::kNothing);
    auto r = run_on(host, {"LOAD", "DATA"});
    EXPECT_TRUE(host.fired());
    EXPECT_EQ(r.out, std::string("Loading \"DATA      \" to \"DATA\"") + c.message +
                         "\n\nCommand 'LOAD' execute error\n");
    EXPECT_EQ(r.status, 254);
    EXPECT_EQ(inner.open_handles(), 0);
    EXPECT_EQ(inner.files["DATA"], pattern_bytes(5)) << "the old DATA stays as it was";
    EXPECT_EQ(inner.files.size(), 2u) << "no temporary file is left";
  }
}

TEST(Load, WriteProtectedImageCanBeRead) {
  ImageBuilder b(MediaType::k2DD);
  // With its four header bytes the file fills 704 bytes of three sectors. The 64 left over are
  // less than a sector, so no mismatch is shown.
  b.add_file("P.BIN", pattern_bytes(700), 0, 0x100);
  b.set_write_protect(1);
  MemoryHost host;
  host.files[kDisk] = b.bytes();
  auto r = run_on(host, {"BLOAD", "P.BIN"});
  EXPECT_EQ(r.out, "Loading \"P     *BIN\" to \"P.BIN\" start:0100, size:02BC \n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(host.files["P.BIN"], pattern_bytes(700));
}

TEST(HostFileName, StoredNamesNeverLeaveTheCurrentFolder) {
  struct Case {
    const char nine[10];
    const char* host;
  };
  // Six columns of name and three of extension lose their trailing spaces; inner spaces, slashes
  // and zero bytes become `_`. A result of "." or ".." has its dots replaced: a blank name, the
  // joining dot and the extension "." would make "..", so "__" is expected. Six dots are an
  // ordinary name and stay.
  const Case cases[] = {
      {"ABC   BAS", "ABC.BAS"},  {"A B   C  ", "A_B.C"}, {"../X  EVL", ".._X.EVL"},
      {"/ETC  PWD", "_ETC.PWD"}, {"..       ", "__"},    {".        ", "_"},
      {"      .  ", "__"},       {"         ", "_"},     {"......   ", "......"},
      {"A\0B   C/D", "A_B.C_D"}, {"      BAS", ".BAS"},
  };
  for (const Case& c : cases) {
    uint8_t entry[16] = {};
    std::memcpy(entry, c.nine, 9);
    EXPECT_EQ(host_file_name(entry, NameText::kBytes), c.host) << c.host;
  }
}

TEST(HostFileName, KatakanaBecomeUtf8OnlyInThatForm) {
  uint8_t entry[16] = {};
  // 0xB1, 0xDD and 0xB6 are Katakana and become UTF-8 in that form, while 0x80 is not and passes
  // unchanged. The slash and inner space are replaced in both forms.
  std::memcpy(entry, "\xB1/\xDD   \xB6 \x80", 9);
  EXPECT_EQ(host_file_name(entry, NameText::kUtf8Katakana), "ｱ_ﾝ.ｶ_\x80");
  EXPECT_EQ(host_file_name(entry, NameText::kBytes), "\xB1_\xDD.\xB6_\x80");
}

}  // namespace
}  // namespace vfimg
