#include "fs/mount.h"

#include <gtest/gtest.h>

#include <cstring>

#include "diskfile/track_cache.h"
#include "fs/image_builder.h"
#include "host/memory_host.h"
#include "support/fault_host.h"
#include "test_support.h"

namespace vfimg {
namespace {

class MountTest : public testing::Test {
 protected:
  void open_disk(const std::vector<uint8_t>& bytes, Host* through = nullptr) {
    host.files["disk"] = bytes;
    m.host = through != nullptr ? through : &host;
    m.disk_handle = m.host->open("disk", OpenMode::kReadWrite);
  }
  bool mount(uint8_t n, std::string* out = nullptr) {
    bool ok = false;
    std::string printed = test::capture_out(m.out, [&] { ok = mount_image(m, n); });
    if (out != nullptr) *out = printed;
    return ok;
  }
  MemoryHost host;
  MountState m;
};

TEST_F(MountTest, StepsThroughImagesByTheirSize) {
  ImageBuilder first(MediaType::k2D, "FIRST");
  ImageBuilder second(MediaType::k2HD, "SECOND");
  second.add_file("A.BAS", {1, 2, 3});
  auto a = first.bytes();
  open_disk(join_images({a, second.bytes()}));
  ASSERT_TRUE(mount(2));
  EXPECT_EQ(m.image_base, a.size());
  EXPECT_EQ(m.geometry, &kGeometry2HD);
  EXPECT_EQ(m.directory_bytes, 22 * 256);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.image_header.data())), "SECOND");
  EXPECT_EQ(m.directory_buffer[0], 'A');
  EXPECT_EQ(host.count_calls("read disk"), 3);  // two headers and the system track
  EXPECT_FALSE(mount(3));                       // past the last image
  EXPECT_FALSE(mount(0));                       // the 256th image
  ASSERT_TRUE(mount(1));
  EXPECT_EQ(m.geometry, &kGeometry2D);
  EXPECT_EQ(m.directory_bytes, 12 * 256);
}

TEST_F(MountTest, AtAKnownOffsetReadsThatHeaderOnly) {
  ImageBuilder first(MediaType::k2D, "FIRST");
  ImageBuilder second(MediaType::k2HD, "SECOND");
  second.add_file("A.BAS", {1, 2, 3});
  auto a = first.bytes();
  open_disk(join_images({a, a, second.bytes()}));
  ASSERT_TRUE(mount_image_at(m, static_cast<uint32_t>(2 * a.size())));
  EXPECT_EQ(m.image_base, 2 * a.size());
  EXPECT_EQ(m.geometry, &kGeometry2HD);
  EXPECT_EQ(m.directory_buffer[0], 'A');
  EXPECT_EQ(host.count_calls("read disk"), 2);  // its header and the system track
  ASSERT_TRUE(unmount_image(m));
  EXPECT_FALSE(mount_image_at(m, static_cast<uint32_t>(host.files["disk"].size())));
}

TEST_F(MountTest, ReportsUnknownMediaAndUnreadableSystemTrack) {
  ImageBuilder odd(MediaType::k2D);
  odd.set_media_byte(0x30);
  open_disk(odd.bytes());
  std::string out;
  EXPECT_FALSE(mount(1, &out));
  EXPECT_EQ(out, "Unknown Disktype : 30\n");
  EXPECT_FALSE(m.mounted);

  ImageBuilder big_fat(MediaType::k2D);
  big_fat.set_sector_data_size({1, 18, 14}, 512);
  open_disk(big_fat.bytes());
  EXPECT_FALSE(mount(1, &out));
  EXPECT_EQ(out, "Illigal sector size H:1 C:18 R:14\n");

  ImageBuilder no_dir(MediaType::k2DD);
  no_dir.remove_track(0, 40);
  open_disk(no_dir.bytes());
  EXPECT_FALSE(mount(1, &out));
  EXPECT_EQ(out, "");
}

TEST_F(MountTest, ShortHeaderReadLeavesTheRestZero) {
  std::vector<uint8_t> tiny{'T', 'I', 'N', 'Y'};
  open_disk(tiny);
  m.image_header.fill(0xAA);
  EXPECT_FALSE(mount(1));  // media 0x00 from the zeroed rest, and no track 0 entry
  EXPECT_EQ(m.image_header[kMediaTypeOffset], 0);
  EXPECT_EQ(m.image_header[kImageHeaderSize - 1], 0);
}

TEST_F(MountTest, DifferingFatCopiesAreReportedAndOnlyRewrittenWhenModified) {
  ImageBuilder b(MediaType::k2D);
  b.set_fat_copy(3, 40, 0x12);
  auto bytes = b.bytes();
  open_disk(bytes);
  std::string out;
  ASSERT_TRUE(mount(1, &out));
  EXPECT_EQ(out, "Error: No.3 FAT is different\n");
  ASSERT_TRUE(unmount_image(m));
  EXPECT_EQ(host.files["disk"], bytes);  // nothing changed: nothing written
  EXPECT_EQ(host.count_calls("write disk"), 0);

  ASSERT_TRUE(mount(1));
  m.fat_table[41] = 0xC1;
  m.directory_buffer[0] = 'Z';
  m.fat_dir_modified = 1;
  ASSERT_TRUE(unmount_image(m));
  EXPECT_EQ(m.fat_dir_modified, 0);
  EXPECT_EQ(m.track_cache.dirty, 0);
  // The FAT copies with the new chain, then the entry that names it.
  EXPECT_EQ(host.count_calls("write disk"), 2);
  b.set_fat(41, 0xC1);
  b.set_fat_copy(3, 40, 0xFF);  // copy 3 now receives copy 1
  b.entry(0)[0] = 'Z';
  EXPECT_EQ(host.files["disk"], b.bytes());
  ASSERT_TRUE(mount(1, &out));
  EXPECT_EQ(out, "");
}

TEST_F(MountTest, UnmountWritesTheDirtyDataTrackToo) {
  ImageBuilder b(MediaType::k2HD);
  open_disk(b.bytes());
  ASSERT_TRUE(mount(1));
  std::array<uint8_t, 256> data;
  data.fill(0x77);
  ASSERT_TRUE(write_sector(m, {1, 60, 3}, data.data()));
  ASSERT_TRUE(unmount_image(m));
  std::fill_n(b.sector({1, 60, 3}), 256, 0x77);
  EXPECT_EQ(host.files["disk"], b.bytes());
}

TEST_F(MountTest, WriteProtectedImageRefusesTheWriteBackAndKeepsTheState) {
  ImageBuilder b(MediaType::k2D);
  b.set_write_protect(1);
  auto bytes = b.bytes();
  open_disk(bytes);
  ASSERT_TRUE(mount(1));
  m.fat_dir_modified = 1;
  bool ok = true;
  std::string out = test::capture_out(m.out, [&] { ok = unmount_image(m); });
  EXPECT_FALSE(ok);
  EXPECT_EQ(out, "Write protected\n\n");
  EXPECT_EQ(m.fat_dir_modified, 1);
  EXPECT_TRUE(m.mounted);
  EXPECT_EQ(host.files["disk"], bytes);
}

TEST_F(MountTest, ShortReadsOfTheHeaderAndTheSystemTrackAreReadOn) {
  // A host may hand out fewer bytes than asked before the end of the file; a
  // header taken as cut off there loses the track table's second half.
  ImageBuilder b(MediaType::k2HD);
  b.add_file("A.BAS", {1, 2, 3});
  auto bytes = b.bytes();
  const long kHeaderRead = 3, kSystemTrackRead = 4;  // open, length, read, read
  for (long call : {kHeaderRead, kSystemTrackRead}) {
    SCOPED_TRACE(call);
    m = MountState{};
    FaultHost faulty(host);
    open_disk(bytes, &faulty);
    faulty.fail_at(call, Fault::kShort);
    ASSERT_TRUE(mount(1));
    EXPECT_TRUE(faulty.fired());
    EXPECT_TRUE(std::equal(m.image_header.begin(), m.image_header.end(), bytes.begin()));
    EXPECT_EQ(m.track_cache.length, 26 * (16 + 256));
    EXPECT_EQ(m.directory_buffer[0], 'A');
    std::array<uint8_t, 256> last;
    EXPECT_TRUE(read_sector(m, {1, 76, 26}, last.data()));  // through the table's last entry
    host.close(m.disk_handle);
  }
}

TEST_F(MountTest, FailedWriteBackKeepsTheModifiedFlag) {
  auto bytes = ImageBuilder(MediaType::k2DD).bytes();
  FaultHost faulty(host);
  open_disk(bytes, &faulty);
  ASSERT_TRUE(mount(1));
  m.fat_table[50] = 0xC1;
  m.fat_dir_modified = 1;
  faulty.fail_at(faulty.calls() + 1, Fault::kError, true);
  EXPECT_FALSE(unmount_image(m));
  EXPECT_EQ(m.fat_dir_modified, 1);
  EXPECT_TRUE(m.mounted);
  EXPECT_EQ(host.files["disk"], bytes);
  faulty.fail_at(0, Fault::kError);
  EXPECT_TRUE(unmount_image(m));  // a retry succeeds
}

// Data and new chains first, then the directory, then the frees, each step
// writing only the bytes it changes.
TEST_F(MountTest, WriteBackGoesInOrderedSyncedSteps) {
  ImageBuilder b(MediaType::k2D);
  b.add_file("OLD.DAT", {1, 2, 3});  // cluster 1, entry 0
  open_disk(b.bytes());
  ASSERT_TRUE(mount(1));
  std::array<uint8_t, 256> data;
  data.fill(0x33);
  ASSERT_TRUE(write_sector(m, {0, 2, 1}, data.data()));
  ASSERT_TRUE(write_sector(m, {0, 3, 1}, data.data()));  // writes track (0,2) back
  m.fat_table[1] = 0xFF;                                 // OLD.DAT deleted
  m.directory_buffer[0] = 0x00;
  m.fat_table[60] = 0xC1;  // NEW.DAT stored in cluster 60, entry 1
  std::memcpy(&m.directory_buffer[16], "NEW   DAT\x00\x3C", 11);
  m.fat_dir_modified = 1;
  host.file_calls.clear();
  ASSERT_TRUE(unmount_image(m));
  uint32_t system_track = get_le32(&m.image_header[kTrackOffsetsOffset + 4 * 37]);
  uint32_t data_track = get_le32(&m.image_header[kTrackOffsetsOffset + 4 * 6]);
  auto write = [&](unsigned n, unsigned record, unsigned byte) {
    return "write disk " + std::to_string(n) + " at " +
           std::to_string(system_track + (record - 1) * 272 + 16 + byte);
  };
  EXPECT_EQ(host.file_calls,
            (std::vector<std::string>{"write disk 4352 at " + std::to_string(data_track),
                                      // New entry 1 but for its first byte (record 1, bytes 17 to
                                      // 26) up to cluster 60 in the last FAT copy (record 16).
                                      write(15 * 272 + 60 + 1 - 17, 1, 17), "sync disk",
                                      // The first bytes of entries 0 and 1.
                                      write(17, 1, 0), "sync disk",
                                      // Cluster 1 freed in every copy, with no sync of its own.
                                      write(2 * 272 + 1, 14, 1)}));
  b.set_fat(1, 0xFF);
  b.set_fat(60, 0xC1);
  b.entry(0)[0] = 0x00;
  std::memcpy(b.entry(1), "NEW   DAT\x00\x3C", 11);
  std::fill_n(b.sector({0, 2, 1}), 256, 0x33);
  std::fill_n(b.sector({0, 3, 1}), 256, 0x33);
  EXPECT_EQ(host.files["disk"], b.bytes());

  ASSERT_TRUE(mount(1));
  host.file_calls.clear();
  ASSERT_TRUE(unmount_image(m));
  EXPECT_EQ(host.count_calls(""), 0);  // nothing changed: no write, no sync
}

}  // namespace
}  // namespace vfimg
