// End-to-end cases for FILES, LOAD, BLOAD, SAVE, BSAVE, NAME, KILL and CHMOD:
// the real binary on real files, so host name matching, file creation and
// the stored names that must stay inside the working folder are exercised
// as a user would meet them.
#include <filesystem>

#include "disk_inspect.h"
#include "e2e_harness.h"

namespace vfimg::test {
namespace {

std::vector<uint8_t> sample_disk() {
  ImageBuilder b(MediaType::k2D, "WORK");
  b.add_file("HELLO.BAS", bytes_of("10 PRINT \"HI\"\r\n"));
  b.add_file("GAME.BIN", pattern_bytes(3000), 0, 0xC000);
  b.add_file("README.TXT", bytes_of("read me\r\n"), kAttrWriteProtect);
  return b.bytes();
}

// Stored names that would reach outside the folder, or name it, as host names.
std::vector<uint8_t> hostile_names_disk() {
  // Ordinary one-letter names are added first and then overwritten in the raw directory entries.
  // Each file has its own pattern seed, so the contents found later tell which entry produced
  // which host file.
  ImageBuilder b(MediaType::k2D);
  b.add_file("X", pattern_bytes(10, 1));
  b.add_file("Y", pattern_bytes(10, 2));
  b.add_file("Z", pattern_bytes(10, 3));
  b.add_file("W", pattern_bytes(10, 4));
  // A stored name is 9 bytes, 6 of name and 3 of extension, padded with spaces and without a dot
  // or terminator. So these bytes read as name "../Q7Z" with extension "QQ9".
  std::memcpy(b.entry(0), "../Q7ZQQ9", 9);
  std::memcpy(b.entry(1), "/ETC/X   ", 9);
  std::memcpy(b.entry(2), "..       ", 9);
  std::memcpy(b.entry(3), "         ", 9);
  return b.bytes();
}

// Rounds up to whole 256-byte sectors with zero fill, which is how raw LOAD output looks. 15 bytes
// become (15 + 255) / 256 * 256 = 256, while an empty vector stays empty and an exact multiple is
// unchanged.
std::vector<uint8_t> with_padding(std::vector<uint8_t> v) {
  v.resize((v.size() + 255) / 256 * 256, 0);
  return v;
}

// Each row gives a label, a disk builder, the command words and the expected output, then
// optionally the exit status, host files to start with and a check of the result. Rows that stop
// early, such as the missing NAME file, leave the rest at their defaults.
const E2ECase kCases[] = {
    {"files lists the directory",
     sample_disk,
     {"FILES"},
     "volumelavel:WORK\nHELLO  BAS 1    GAME  *BIN 2    README TXT 1    \nLeft crustor is 153\n"},
    {"files with quoted patterns",
     sample_disk,
     {"files", "*.BIN", "H*.*"},
     "volumelavel:WORK\nGAME  *BIN 2    HELLO  BAS 1    \nLeft crustor is 153\n"},
    {"load writes raw whole sectors",
     sample_disk,
     {"LOAD", "*.*"},
     "Loading \"HELLO  BAS\" to \"HELLO.BAS\"\n"
     "Loading \"GAME  *BIN\" to \"GAME.BIN\"\n"
     "Loading \"README TXT\" to \"README.TXT\"\n",
     0,
     {{"HELLO.BAS", pattern_bytes(1000)}},  // an older, longer host file is replaced
     "",
     {},
     [](const E2EResult& r) {
       // The host file held 1000 bytes before the run, so an exact match on 256 bytes also shows
       // that none of its old tail is left.
       EXPECT_EQ(r.file("HELLO.BAS"), with_padding(bytes_of("10 PRINT \"HI\"\r\n")));
       // Raw LOAD keeps the 4-byte address header: 3000 + 4 = 3004 bytes, which fill 12 sectors or
       // 3072 bytes.
       EXPECT_EQ(r.file("GAME.BIN").size(), 12u * 256);
       EXPECT_EQ(r.file("README.TXT"), with_padding(bytes_of("read me\r\n")));
       EXPECT_TRUE(r.disk_after == r.disk_before);
       // Windows files have no permission bits for group and others.
       if (!on_windows()) {
         // GAME.BIN did not exist before the run, so it must get the mode of any newly created
         // file. HELLO.BAS would not show this, because a replaced file keeps its old permission
         // bits.
         EXPECT_EQ(permissions_of(r.dir->file("GAME.BIN")), new_file_permissions());
       }
     }},
    {"bload strips the header",
     sample_disk,
     {"BLOAD", "*.*"},
     "Loading \"HELLO  BAS\" to \"HELLO.BAS\" Not binaly file\n"
     "Loading \"GAME  *BIN\" to \"GAME.BIN\" start:C000, size:0BB8 \n"
     "Loading \"README TXT\" to \"README.TXT\" Not binaly file\n"
     "\nCommand 'BLOAD' execute error\n",
     254,
     {},
     "",
     {},
     [](const E2EResult& r) {
       // The length comes from the stored header, so the result is exactly 3000 bytes (0BB8 in the
       // message), with neither header nor sector padding.
       EXPECT_EQ(r.file("GAME.BIN"), pattern_bytes(3000));
       // A refused entry must not leave even an empty host file behind, and it does not stop the
       // binary file after it from loading.
       EXPECT_FALSE(r.exists("HELLO.BAS"));
     }},
    {"stored names never leave the folder",
     hostile_names_disk,
     {"LOAD", "*.*"},
     "Loading \"../Q7Z QQ9\" to \".._Q7Z.QQ9\"\n"
     "Loading \"/ETC/X    \" to \"_ETC_X\"\n"
     "Loading \"..        \" to \"__\"\n"
     "Loading \"          \" to \"_\"\n",
     0,
     {},
     "",
     {},
     [](const E2EResult& r) {
       EXPECT_EQ(r.file(".._Q7Z.QQ9"), with_padding(pattern_bytes(10, 1)));
       EXPECT_EQ(r.file("_ETC_X"), with_padding(pattern_bytes(10, 2)));
       EXPECT_EQ(r.file("__"), with_padding(pattern_bytes(10, 3)));
       EXPECT_EQ(r.file("_"), with_padding(pattern_bytes(10, 4)));
       // This is where the first stored name would land if its "../" were passed to the host
       // unchanged. The check looks in the parent of the temporary folder, so the name has to be
       // one that nothing else there uses.
       EXPECT_FALSE(std::filesystem::exists(r.dir->path().parent_path() / "Q7Z.QQ9"));
     }},
    {"save finds ordinary host files by glob, in sorted order",
     [] { return ImageBuilder(MediaType::k2HD).bytes(); },
     {"SAVE", "*.TXT,P", "none*", "Z.TXT"},
     "Saving \"A.TXT\" to \"A     TXT\" \n"
     "Saving \"B.TXT\" to \"B     TXT\" \n"
     "Saving \"Z.TXT\" to \"Z     TXT\" \n"
     "File not found: none*\n"
     "Saving \"Z.TXT\" to \"Z     TXT\" Same name as \"Z.TXT\" saved before; not saved\n"
     "\nCommand 'SAVE' execute error\n",
     254,
     {{"B.TXT", pattern_bytes(6657)},
      {"A.TXT", pattern_bytes(1)},
      {".HIDDEN.TXT", {1}},
      {"Z.TXT", {}}},
     "",
     {},
     [](const E2EResult& r) {
       DiskView v(r.disk_after);
       EXPECT_EQ(v.name_of(0), "A     TXT");
       // The ",P" after the pattern applies the write-protect attribute to the files it matches.
       EXPECT_EQ(v.entry(0)[kEntryAttributeOffset], kAttrWriteProtect);
       EXPECT_EQ(v.entry(0)[kEntryStartClusterOffset], 1);
       // 0xC1 ends a chain and says that one sector of the last cluster is in use, here for a
       // single byte.
       EXPECT_EQ(v.fat(1), 0xC1);
       EXPECT_EQ(v.entry(1)[kEntryStartClusterOffset], 2);
       // A 2HD cluster holds 26 sectors, or 6656 bytes. B.TXT has 6657, so it needs cluster 2 in
       // full and one sector of cluster 3.
       EXPECT_EQ(v.fat(2), 3);
       EXPECT_EQ(v.fat(3), 0xC1);
       EXPECT_EQ(v.chain_bytes(2), with_padding(pattern_bytes(6657)));
       EXPECT_EQ(v.name_of(2), "Z     TXT");
       // An empty file gets a directory entry but no cluster, and 0xFF stands in place of a start
       // cluster.
       EXPECT_EQ(v.entry(2)[kEntryStartClusterOffset], 0xFF);
       // A fourth entry would mean that the glob took .HIDDEN.TXT or that the second Z.TXT was
       // stored again.
       EXPECT_EQ(v.entry(3)[0], kEntryNeverUsed);
     }},
    {"bsave then bload gives the host files back",
     [] { return ImageBuilder(MediaType::k2DD).bytes(); },
     {"BSAVE", "*.BIN,&H8000"},
     "Saving \"E.BIN\" to \"E     BIN\" \n"
     "Saving \"M.BIN\" to \"M     BIN\" \n"
     "Saving \"S.BIN\" to \"S     BIN\" \n",
     0,
     {{"E.BIN", {}}, {"M.BIN", pattern_bytes(4097)}, {"S.BIN", pattern_bytes(252)}},
     "",
     {},
     [](const E2EResult& r) {
       // The originals are moved aside first. Otherwise BLOAD would find them under its target
       // names, and the comparison below could pass on files that were never written.
       for (const char* name : {"E.BIN", "M.BIN", "S.BIN"}) {
         std::filesystem::rename(r.dir->file(name), r.dir->file(std::string(name) + ".orig"));
       }
       RunOutput again = run_vfimg_binary({kDiskName, "BLOAD", "*.BIN"}, r.dir->path().string());
       // The empty file prints no start or size, but must still come back as an empty file. S.BIN
       // is 252 bytes (00FC), which with the 4-byte header fills one sector exactly; M.BIN is 4097
       // bytes (1001).
       EXPECT_EQ(again.out, kBanner +
                                "Loading \"E     *BIN\" to \"E.BIN\"\n"
                                "Loading \"M     *BIN\" to \"M.BIN\" start:8000, size:1001 \n"
                                "Loading \"S     *BIN\" to \"S.BIN\" start:8000, size:00FC \n");
       EXPECT_EQ(again.status, 0);
       for (const char* name : {"E.BIN", "M.BIN", "S.BIN"}) {
         EXPECT_EQ(r.file(name), r.file(std::string(name) + ".orig")) << name;
       }
     }},
    {"save over a write-protected file goes on with the next",
     sample_disk,
     {"SAVE", "README.TXT", "HELLO.BAS"},
     "Saving \"README.TXT\" to \"READMETXT\"  Write protected\n"
     "Saving \"HELLO.BAS\" to \"HELLO BAS\" \n"
     "\nCommand 'SAVE' execute error\n",
     254,
     {{"README.TXT", bytes_of("new")}, {"HELLO.BAS", bytes_of("20 END\r\n")}},
     "",
     {},
     [](const E2EResult& r) {
       DiskView v(r.disk_after);
       // The chain is followed from the entry's own start cluster, so the test does not depend on
       // where the replacement was allocated.
       EXPECT_EQ(v.chain_bytes(v.entry(0)[kEntryStartClusterOffset]),
                 with_padding(bytes_of("20 END\r\n")));
       EXPECT_EQ(v.chain_bytes(v.entry(2)[kEntryStartClusterOffset]),
                 with_padding(bytes_of("read me\r\n")));
       EXPECT_EQ(chkdsk_report(r.disk_after), "Complete\n");
     }},
    {"save that does not fit changes nothing",
     sample_disk,
     {"SAVE", "GAME.BIN"},
     "Saving \"GAME.BIN\" to \"GAME  BIN\" Disk full\n\nCommand 'SAVE' execute error\n",
     254,
     {{"GAME.BIN", pattern_bytes(156 * 2048 + 1)}},
     "",
     {},
     [](const E2EResult& r) { EXPECT_TRUE(r.disk_after == r.disk_before); }},
    {"save with an unknown mode",
     sample_disk,
     {"SAVE", "HELLO.BAS,&X"},
     "Unknown mode\n\nCommand 'SAVE' execute error\n",
     254,
     {{"HELLO.BAS", bytes_of("x")}},
     "",
     {},
     [](const E2EResult& r) { EXPECT_TRUE(r.disk_after == r.disk_before); }},
    {"save on a write-protected image",
     [] {
       // This protects the whole image, unlike the per-file attribute on README.TXT in the sample
       // disk.
       ImageBuilder b(MediaType::k2D);
       b.set_write_protect(1);
       return b.bytes();
     },
     {"SAVE", "NEW.TXT"},
     "Saving \"NEW.TXT\" to \"NEW   TXT\" Write protected\n\nDiskfile write error\n"
     "\nCommand 'SAVE' execute error\n",
     254,
     {{"NEW.TXT", bytes_of("x")}},
     "",
     {},
     [](const E2EResult& r) { EXPECT_TRUE(r.disk_after == r.disk_before); }},
    {"kill frees chains and keeps protected files",
     sample_disk,
     {"KILL", "*.*"},
     "Killing \"HELLO  BAS\"\nKilling \"GAME  *BIN\"\nKilling \"README TXT\" Write protected\n"
     "\nCommand 'KILL' execute error\n",
     254,
     {},
     "",
     {},
     [](const E2EResult& r) {
       DiskView v(r.disk_after);
       EXPECT_EQ(v.entry(0)[0], kEntryDeleted);
       EXPECT_EQ(v.entry(1)[0], kEntryDeleted);
       EXPECT_EQ(v.name_of(2), "READMETXT");
       // Clusters 1 to 3 belonged to HELLO.BAS and GAME.BIN. Cluster 4 belongs to the protected
       // README.TXT and must keep its end mark.
       for (unsigned c = 1; c <= 3; ++c) EXPECT_EQ(v.fat(c), kFatFree) << c;
       EXPECT_EQ(v.fat(4), 0xC1);
       EXPECT_EQ(chkdsk_report(r.disk_after), "Complete\n");
     }},
    {"name then a listing in the next run",
     sample_disk,
     {"NAME", "HELLO.BAS", "BYE.BAS"},
     "Filename changed\n",
     0,
     {},
     "",
     {},
     [](const E2EResult& r) {
       // A second process reads the image from the host file, so the new name must have been
       // written back and not just changed in memory.
       RunOutput again = run_vfimg_binary({kDiskName, "FILES"}, r.dir->path().string());
       EXPECT_EQ(again.out, kBanner +
                                "volumelavel:WORK\nBYE    BAS 1    GAME  *BIN 2    README TXT 1    "
                                "\nLeft crustor is 153\n");
     }},
    {"name of a missing file",
     sample_disk,
     {"NAME", "NONE.BAS", "X"},
     "File not found\n\nCommand 'NAME' execute error\n",
     254},
    {"chmod changes a file and the volume",
     sample_disk,
     {"CHMOD", "+E-P", ":", "README.TXT"},
     "Attribute change -- volume -- A-E-----\n"
     "Attribute change \"README TXT\" A-E-----\n",
     0,
     {},
     "",
     {},
     [](const E2EResult& r) {
       DiskView v(r.disk_after);
       EXPECT_EQ(v.id_byte(), kAttrReadProtect);
       // README.TXT started with only write protection, so equality with read protection alone
       // shows both halves of "+E-P": one bit set, the other cleared.
       EXPECT_EQ(v.entry(2)[kEntryAttributeOffset], kAttrReadProtect);
     }},
};

class FileCommandsE2E : public testing::TestWithParam<E2ECase> {};

TEST_P(FileCommandsE2E, Runs) { run_e2e_case(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Cases, FileCommandsE2E, testing::ValuesIn(kCases), E2ECaseName());

// A stored name that matches a host folder is refused by the host; the folder
// and what it holds stay as they were.
TEST(FileCommandsE2EFolders, LoadNeverWritesOverAFolderAndSaveSkipsFolders) {
  TempDir dir;
  ImageBuilder b(MediaType::k2D);
  b.add_file("SUB", pattern_bytes(10));
  write_file(dir.file(kDiskName), b.bytes());
  std::filesystem::create_directory(dir.path() / "SUB");
  write_file(dir.file("SUB/INSIDE"), bytes_of("keep"));
  RunOutput r = run_vfimg_binary({kDiskName, "LOAD", "SUB"}, dir.path().string());
  EXPECT_EQ(r.out, kBanner +
                       "Loading \"SUB       \" to \"SUB\"Datafile open error\n"
                       "\nCommand 'LOAD' execute error\n");
  EXPECT_EQ(r.status, 254);
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "SUB"));
  EXPECT_EQ(read_file(dir.file("SUB/INSIDE")), bytes_of("keep"));

  // A folder whose name matches "*.TXT" is passed over without a message and does not turn the
  // status into a failure.
  std::filesystem::create_directory(dir.path() / "D.TXT");
  write_file(dir.file("C.TXT"), bytes_of("c"));
  // Only the last part of a host path becomes the stored name, so SUB/INSIDE is saved as INSIDE.
  r = run_vfimg_binary({kDiskName, "SAVE", "*.TXT", "SUB/*"}, dir.path().string());
  EXPECT_EQ(r.out, kBanner +
                       "Saving \"C.TXT\" to \"C     TXT\" \n"
                       "Saving \"INSIDE\" to \"INSIDE   \" \n");
  EXPECT_EQ(r.status, 0);
}

}  // namespace
}  // namespace vfimg::test
