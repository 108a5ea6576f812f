// The public face against the command line: the same image worked on through
// core::DiskFile alone and through vfimg's commands must end as the same
// bytes, and what the face reads and lists must be what the commands show.
#include "core/vfimg_core.h"

#include <gtest/gtest.h>

#include "disk_inspect.h"
#include "tools/disk_check.h"
#include "tools/disk_tool.h"

namespace vfimg {
namespace {

using core::DiskFile;
using test::kDisk;
using test::pattern_bytes;
using test::run_on;

// The tests address these files by slot: ONE.BAS is 0, TWO.BIN 1, KEEP.TXT 2 and the deleted
// GONE.DAT 3. Adding or reordering files here shifts the numbers they pass to read(), remove(),
// rename() and set_attribute().
std::vector<uint8_t> sample_disk() {
  ImageBuilder b(MediaType::k2D, "FACE");
  b.add_file("ONE.BAS", pattern_bytes(100));
  b.add_file("TWO.BIN", pattern_bytes(3000, 7), 0, 0xC000);
  b.add_file("KEEP.TXT", pattern_bytes(700, 3), kAttrWriteProtect);
  b.add_file("GONE.DAT", pattern_bytes(10));
  // Only the first name byte changes. Unlike DROP.BAS in damaged_disk(), the file's FAT chain is
  // not freed here.
  b.entry(3)[0] = kEntryDeleted;
  ImageBuilder second(MediaType::k2HD, "SECOND");
  second.set_write_protect(0x10);
  return join_images({b.bytes(), second.bytes()});
}

// The DiskFile after the command line `words` ran on `disk`, with the host
// files `files` beside it.
struct CliRun {
  test::RunOutput output;
  // Carries files both ways: inputs are placed before the run, and the disk and whatever files the
  // command wrote are read from it afterwards.
  MemoryHost host;
};
// Fills a CliRun the caller owns, so that host files can be put beside the disk first. The disk
// goes in under kDisk, and the changed image is found under the same name.
void run_cli(CliRun& run, const std::vector<uint8_t>& disk, const std::vector<std::string>& words) {
  run.host.files[kDisk] = disk;
  run.output = run_on(run.host, words);
}

// DiskFile keeps a reference to `out`, so the caller's Output must outlive the returned object.
// The mount is checked with EXPECT because a gtest ASSERT cannot be used in a function that
// returns a value.
std::unique_ptr<DiskFile> mounted(const std::vector<uint8_t>& disk, Output& out) {
  std::unique_ptr<DiskFile> face = DiskFile::from_bytes(disk, out);
  EXPECT_EQ(face->mount(1), core::MountResult::kOk);
  return face;
}

TEST(CoreFace, ListsImagesAndEntriesAsTheCommandsShowThem) {
  StringOutput out;
  std::unique_ptr<DiskFile> face = DiskFile::from_bytes(sample_disk(), out);
  std::vector<core::ImageInfo> images = face->images();
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(images[0].name, "FACE");
  EXPECT_EQ(images[0].media, "2D");
  EXPECT_FALSE(images[0].write_protected);
  EXPECT_EQ(images[1].name, "SECOND");
  EXPECT_EQ(images[1].media, "2HD");
  EXPECT_TRUE(images[1].write_protected);
  // The images lie back to back, so the second header starts exactly where the first image's size
  // ends.
  EXPECT_EQ(images[1].offset, images[0].size);

  ASSERT_EQ(face->mount(1), core::MountResult::kOk);
  std::vector<core::Entry> entries = face->entries();
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[1].name, "TWO   ");
  EXPECT_EQ(entries[1].extension, "BIN");
  EXPECT_EQ(entries[1].host_name, "TWO.BIN");
  EXPECT_TRUE(entries[1].has_binary_header);
  EXPECT_EQ(entries[1].binary_header.start, 0xC000);
  EXPECT_EQ(entries[1].binary_header.size, 3000);
  // The 4-byte header counts too: 11 sectors hold 2816 of the 3004 bytes, and the remaining 188
  // take a twelfth.
  EXPECT_EQ(entries[1].sectors, 12u);  // 3004 bytes
  EXPECT_EQ(entries[1].byte_length, 12u * 256);
  EXPECT_TRUE(entries[3].deleted);
  EXPECT_EQ(entries[3].clusters, 0u);

  // FILES shows the same names, counts and free clusters.
  CliRun cli;
  run_cli(cli, sample_disk(), {"FILES"});
  core::Volume v = face->volume();
  EXPECT_EQ(v.label, "FACE");
  std::string listing = "volumelavel:FACE\n";
  // Rebuilds the listing cell by cell, so TWO.BIN becomes "TWO   *BIN 2    ". A deleted entry's
  // name starts with a zero byte, which would end the C string at once; '?' takes its place and
  // the other five characters follow. The temporary string lives until snprintf returns, so its
  // c_str() stays valid.
  for (const core::Entry& e : entries) {
    char cell[32];
    std::snprintf(cell, sizeof cell, "%s%c%s %-3u  ",
                  e.deleted ? ("?" + e.name.substr(1)).c_str() : e.name.c_str(),
                  (e.attribute & kAttrBinary) ? '*' : ' ', e.extension.c_str(), e.clusters);
    listing += cell;
  }
  char left[32];
  std::snprintf(left, sizeof left, "\nLeft crustor is %3u\n", v.free_clusters);
  EXPECT_EQ(cli.output.out, listing + left);
  EXPECT_EQ(out.out_text + out.err_text, "");
}

// TWO.BIN shows the difference between the modes: kSectors gives 12 whole sectors, 3072 bytes with
// header and padding, while kBinary gives just the 3000 data bytes.
TEST(CoreFace, ReadsWhatLoadAndBloadWrite) {
  StringOutput out;
  std::unique_ptr<DiskFile> face = mounted(sample_disk(), out);
  for (const char* command : {"LOAD", "BLOAD"}) {
    SCOPED_TRACE(command);
    CliRun cli;
    run_cli(cli, sample_disk(), {command, "TWO.BIN"});
    auto mode = command[0] == 'B' ? core::ReadMode::kBinary : core::ReadMode::kSectors;
    core::ReadResult r = face->read(*face->find_live(core::pack("TWO.BIN")), mode);
    EXPECT_EQ(r.result, ExtractResult::kDone);
    // If the command wrote no file, operator[] yields an empty vector, which cannot equal the
    // bytes read, so the comparison still fails.
    EXPECT_EQ(r.bytes, cli.host.files["TWO.BIN"]);
  }
  // Slot 0 is ONE.BAS, stored without the binary bit; slot 3 below is the deleted entry.
  core::ReadResult refused = face->read(0, core::ReadMode::kBinary);
  EXPECT_EQ(refused.result, ExtractResult::kNotBinary);
  EXPECT_TRUE(refused.bytes.empty());
  EXPECT_EQ(face->read(3, core::ReadMode::kSectors).result, ExtractResult::kReadError);
}

// Each edit through the face, and the command line that does the same.
TEST(CoreFace, EditsLeaveTheBytesTheCommandsLeave) {
  // 5000 bytes take 20 sectors, three 2D clusters of 8, so saving over the 100-byte ONE.BAS must
  // also lengthen its chain.
  const std::vector<uint8_t> data = pattern_bytes(5000, 9);
  struct Case {
    const char* name;
    std::vector<std::string> words;
    // The store cases capture `data` by reference, so it has to be declared before the table and
    // outlive it.
    std::function<void(DiskFile&)> edit;
  };
  const Case cases[] = {
      {"save",
       {"SAVE", "NEW.BAS"},
       [&](DiskFile& f) {
         EXPECT_EQ(f.store({core::pack("NEW.BAS"), 0, std::nullopt, true}, data), StoreResult::kOk);
       }},
      {"save over a file",
       {"SAVE", "ONE.BAS,P"},
       [&](DiskFile& f) {
         EXPECT_EQ(f.store({core::pack("ONE.BAS"), kAttrWriteProtect, std::nullopt, true}, data),
                   StoreResult::kOk);
       }},
      {"bsave",
       {"BSAVE", "NEW.BAS,&H9000"},
       [&](DiskFile& f) {
         EXPECT_EQ(f.store({core::pack("NEW.BAS"), kAttrBinary, 0x9000, true}, data),
                   StoreResult::kOk);
       }},
      {"kill",
       {"KILL", "ONE.BAS"},
       [](DiskFile& f) { EXPECT_EQ(f.remove(0), core::EditResult::kOk); }},
      {"name",
       {"NAME", "ONE.BAS", "UNO.TXT"},
       [](DiskFile& f) { EXPECT_EQ(f.rename(0, core::pack("UNO.TXT")), core::EditResult::kOk); }},
      {"chmod",
       {"CHMOD", "+E", "TWO.BIN"},
       [](DiskFile& f) {
         // set_attribute() replaces the whole byte, whereas CHMOD +E adds one bit to it. The
         // binary bit TWO.BIN already has must therefore be given again.
         EXPECT_EQ(f.set_attribute(1, kAttrBinary | kAttrReadProtect), core::EditResult::kOk);
       }},
      {"volume",
       {"CHMOD", "80", ":"},
       [](DiskFile& f) { EXPECT_EQ(f.set_volume_attribute(0x80), core::EditResult::kOk); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CliRun cli;
    // Both host files are present in each case, though only SAVE and BSAVE take their data from
    // them.
    cli.host.files["NEW.BAS"] = data;
    cli.host.files["ONE.BAS"] = data;
    run_cli(cli, sample_disk(), c.words);
    ASSERT_EQ(cli.output.status, 0) << cli.output.out;

    StringOutput out;
    std::unique_ptr<DiskFile> face = mounted(sample_disk(), out);
    c.edit(*face);
    // Must come before bytes(), which gives the buffer as it stands and lacks edits not yet
    // written back.
    ASSERT_TRUE(face->write_back());
    EXPECT_EQ(face->bytes(), cli.host.files[kDisk]);
    EXPECT_EQ(out.out_text + out.err_text, "");
  }
}

// The refused calls run one after another on the same mounted image, and a single write-back at
// the end shows that none of them left a change behind.
TEST(CoreFace, RefusalsChangeNothing) {
  StringOutput out;
  std::unique_ptr<DiskFile> face = mounted(sample_disk(), out);
  const std::vector<uint8_t> data = pattern_bytes(100);
  EXPECT_EQ(face->store({core::pack("KEEP.TXT"), 0, std::nullopt, true}, data),
            StoreResult::kWriteProtected);
  // With replace false, a live file of the same name is enough to refuse the store.
  EXPECT_EQ(face->store({core::pack("ONE.BAS"), 0, std::nullopt, false}, data),
            StoreResult::kExists);
  // Larger than the whole image: 160 clusters of 8 sectors of 256 bytes are 327680 bytes.
  EXPECT_EQ(face->store({core::pack("BIG"), 0, std::nullopt, true}, pattern_bytes(400000)),
            StoreResult::kDiskFull);
  // A start address of 0 is still a start address, unlike nullopt, so this is a binary store.
  // 70000 bytes would fit on the disk but exceed what the header's 16-bit size can express.
  EXPECT_EQ(face->store({core::pack("BIG"), 0, 0, true}, pattern_bytes(70000)),
            StoreResult::kTooLargeBinary);
  EXPECT_EQ(face->remove(2), core::EditResult::kWriteProtected);
  EXPECT_EQ(face->remove(3), core::EditResult::kNoEntry);
  EXPECT_EQ(face->rename(0, core::pack("TWO.BIN")), core::EditResult::kExists);
  ASSERT_TRUE(face->write_back());
  EXPECT_EQ(face->bytes(), sample_disk());

  // The second image is write-protected: its sectors cannot be written, and
  // the undone store leaves nothing to write back.
  ASSERT_EQ(face->mount(2), core::MountResult::kOk);
  EXPECT_EQ(face->store({core::pack("NEW"), 0, std::nullopt, true}, data),
            StoreResult::kWriteError);
  // The new entry must be gone from the mounted directory as well, not just absent from the
  // buffer.
  EXPECT_TRUE(face->entries().empty());
  EXPECT_EQ(face->bytes(), sample_disk());
  // `out` has collected messages since the start of the test, so this also shows that the earlier
  // refusals on image 1 printed nothing there.
  EXPECT_EQ(out.out_text, "Write protected\n\n");  // write_sector's own message
}

// A 2D image with a loop, a cross link, a bad end mark, a floating chain and
// a deleted entry.
std::vector<uint8_t> damaged_disk() {
  // Clusters are handed out in the order files are added, so the numbers given to set_fat() depend
  // on the add_file() calls before them.
  ImageBuilder b(MediaType::k2D, "DAMAGED");
  b.add_file("LOOP.BAS", pattern_bytes(3000));  // clusters 1, 2
  // Closes the loop 1, 2, 1: the last cluster points back to the first instead of holding an end
  // mark.
  b.set_fat(2, 1);
  b.add_file("CROSS.BAS", pattern_bytes(100));  // cluster 3
  // Cluster 3 now runs on into cluster 2, which belongs to LOOP.BAS.
  b.set_fat(3, 2);
  b.add_file("MARK.BAS", pattern_bytes(100));  // cluster 4
  b.set_fat(4, 0xC9);
  b.add_file("DROP.BAS", pattern_bytes(100));  // cluster 5, deleted
  b.entry(3)[0] = kEntryDeleted;
  // Without this, cluster 5 would be in use with no live entry reaching it, and the check would
  // find a second lost chain.
  b.set_fat(5, kFatFree);
  // 100 leads to 101, which ends the chain. No entry starts at 100, so the chain is lost and 100
  // is its head.
  b.set_fat(100, 101);
  b.set_fat(101, 0xC2);
  return b.bytes();
}

// The listed length is what LOAD reads, past a loop and an overlong end mark too.
TEST(CoreFace, ListedLengthsAreWhatLoadReads) {
  StringOutput out;
  std::unique_ptr<DiskFile> face = mounted(damaged_disk(), out);
  for (const core::Entry& e : face->entries()) {
    if (e.deleted) continue;
    SCOPED_TRACE(e.host_name);
    // Compares lengths and not the read's result, since a damaged chain may stop the read early
    // and still return the bytes read so far.
    EXPECT_EQ(face->read(e.slot, core::ReadMode::kSectors).bytes.size(), e.byte_length);
  }
  EXPECT_EQ(face->entries()[2].sectors, 8u);  // MARK.BAS: 0xC9 in an 8-sector cluster
}

TEST(CoreFace, CheckFindsWhatVfimgDiskCheckReports) {
  MemoryHost host;
  host.files[kDisk] = damaged_disk();
  test::RunOutput run = test::run_disk_tool_in_process(host, {"check", kDisk});
  EXPECT_EQ(run.status, kDiskToolProblems);
  const std::string& report = run.out;

  StringOutput out;
  std::unique_ptr<DiskFile> face = mounted(damaged_disk(), out);
  std::vector<core::Finding> findings = face->check();
  // An ASSERT, because findings[3] is indexed below.
  ASSERT_EQ(findings.size(), 4u);  // loop, cross link, end mark, floating chain
  std::string lines;
  // A finding's text carries neither image number nor offset, so format_problem() builds the full
  // line from them, with 1 for the only image.
  for (const core::Finding& f : findings) lines += format_problem({1, f.offset, f.text}) + "\n";
  EXPECT_EQ(report, lines + "1 image, 4 problems\n");
  // File faults come first, in directory order, and the lost chain comes last, named by its head
  // 100 and not by 101.
  EXPECT_EQ(findings[0].slot, 0u);
  EXPECT_EQ(findings[0].problem.fault, ChainFault::kLooped);
  EXPECT_EQ(findings[3].problem.kind, ChainProblem::Kind::kLostChain);
  EXPECT_EQ(findings[3].problem.cluster, 100);
  EXPECT_EQ(face->bytes(), damaged_disk());
}

TEST(CoreFace, RepairAndCleanPrintAndWriteWhatChkdskAndCleanDo) {
  struct Case {
    const char* name;
    std::vector<std::string> words;
    std::function<void(DiskFile&, Output&)> run;
  };
  const Case cases[] = {
      {"chkdsk", {"CHKDSK"}, [](DiskFile& f, Output& o) { EXPECT_TRUE(f.repair(o)); }},
      {"chkdsk /v",
       {"CHKDSK", "/V"},
       [](DiskFile& f, Output& o) { EXPECT_TRUE(f.repair(o, true)); }},
      {"clean",
       {"CLEAN", "E5"},
       [](DiskFile& f, Output& o) { EXPECT_EQ(f.clean(0xE5, o), CleanResult::kDone); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CliRun cli;
    run_cli(cli, damaged_disk(), c.words);
    StringOutput out;
    std::unique_ptr<DiskFile> face = mounted(damaged_disk(), out);
    // Kept apart from `out`: the command's report must arrive here, while the DiskFile's own
    // Output has to stay empty.
    StringOutput report;
    c.run(*face, report);
    EXPECT_EQ(report.out_text, cli.output.out);
    ASSERT_TRUE(face->write_back());
    EXPECT_EQ(face->bytes(), cli.host.files[kDisk]);
    EXPECT_EQ(out.out_text + out.err_text, "");
  }
}

TEST(CoreFace, ClusterMapNamesOwnersAndFaults) {
  StringOutput out;
  std::unique_ptr<DiskFile> face = mounted(damaged_disk(), out);
  ClusterMap map = face->cluster_map();
  // One cell for each cluster from 0 to 159, the last one of a 2D image, so a cell's index is its
  // cluster number.
  ASSERT_EQ(map.cells.size(), 160u);
  EXPECT_EQ(map.cells[0].use, ClusterUse::kReserved);
  EXPECT_EQ(map.cells[1].use, ClusterUse::kFile);
  EXPECT_EQ(map.cells[1].slot, 0);
  // Cluster 3 belongs to CROSS.BAS even though its chain runs on into LOOP.BAS.
  EXPECT_EQ(map.cells[3].slot, 1);
  EXPECT_EQ(map.cells[5].use, ClusterUse::kFree);
  EXPECT_EQ(map.cells[100].use, ClusterUse::kLost);
  EXPECT_TRUE(map.cells[100].floating_head);
  EXPECT_EQ(map.cells[101].lost_head, 100);
  EXPECT_EQ(map.cells[6].use, ClusterUse::kFree);
}

// Each image edit through the face, and the vfimg-disk command that does it.
TEST(CoreFace, ImageEditsLeaveTheBytesVfimgDiskLeaves) {
  struct Case {
    const char* name;
    std::vector<std::string> words;
    std::function<core::ImageEdit(DiskFile&)> edit;
  };
  const Case cases[] = {
      {"add",
       {"add", kDisk, "2DD", "THIRD"},
       [](DiskFile& f) { return f.add_image(MediaType::k2DD, "THIRD"); }},
      {"remove", {"remove", kDisk, "1"}, [](DiskFile& f) { return f.remove_image(1); }},
      {"name",
       {"name", kDisk, "2", "RENAMED"},
       [](DiskFile& f) { return f.set_image_name(2, "RENAMED"); }},
      {"protect",
       {"protect", kDisk, "1", "on"},
       [](DiskFile& f) { return f.set_image_protection(1, true); }},
      {"unprotect",
       {"protect", kDisk, "2", "off"},
       [](DiskFile& f) { return f.set_image_protection(2, false); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryHost host;
    host.files[kDisk] = sample_disk();
    test::RunOutput run = test::run_disk_tool_in_process(host, c.words);
    ASSERT_EQ(run.status, kDiskToolOk) << run.err;

    StringOutput out;
    // Image 1 is mounted on purpose, so each edit also has to release it before changing the
    // buffer; mounted() is checked for that below.
    std::unique_ptr<DiskFile> face = mounted(sample_disk(), out);
    EXPECT_EQ(c.edit(*face), core::ImageEdit::kOk);
    EXPECT_FALSE(face->mounted());
    EXPECT_EQ(face->bytes(), host.files[kDisk]);
  }
  StringOutput out;
  std::unique_ptr<DiskFile> face = DiskFile::from_bytes(sample_disk(), out);
  EXPECT_EQ(face->remove_image(3), core::ImageEdit::kNoImage);
  // The name has 17 characters, one more than kMaxDiskNameLength allows.
  EXPECT_EQ(face->set_image_name(1, "SEVENTEEN LETTERS"), core::ImageEdit::kNameTooLong);
  EXPECT_EQ(face->remove_image(1), core::ImageEdit::kOk);
  // The removal just before left a single image, so the same call is now refused.
  EXPECT_EQ(face->remove_image(1), core::ImageEdit::kLastImage);
}

TEST(CoreFace, CreatesAnEmptyDiskFileAsNewDoes) {
  StringOutput out;
  std::unique_ptr<DiskFile> face = DiskFile::create(MediaType::k2DD, "NEW DISK", out);
  ASSERT_EQ(face->mount(1), core::MountResult::kOk);
  EXPECT_TRUE(face->entries().empty());
  EXPECT_EQ(face->volume().label, "NEW DISK");
  EXPECT_EQ(face->bytes(), ImageBuilder(MediaType::k2DD, "NEW DISK").bytes());
}

}  // namespace
}  // namespace vfimg
