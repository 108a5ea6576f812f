/*
 * Runs the one-track cache against an in-memory host and judges it by the host's call log and the
 * bytes left in the file. The fixture opens an image and sets header and geometry by hand, so
 * sector calls work without a mount and the header costs no counted read. The system track test
 * goes through mount_image instead, because the kept copy belongs to a mount. Addresses are
 * written {head, cylinder, record}.
 */
#include "diskfile/track_cache.h"

#include <gtest/gtest.h>

#include "fs/image_builder.h"
#include "fs/mount.h"
#include "host/memory_host.h"
#include "support/fault_host.h"
#include "test_support.h"

namespace vfimg {
namespace {

// A DiskFile in a MemoryHost with its image opened (not mounted) in `m`.
class TrackCacheTest : public testing::Test {
 protected:
  // `through` is a wrapper such as FaultHost that the mount talks to; the bytes go into `host`
  // either way, so tests look for the outcome there.
  void open_disk(const std::vector<uint8_t>& bytes, Host* through = nullptr) {
    host.files["disk"] = bytes;
    m.host = through != nullptr ? through : &host;
    m.disk_handle = m.host->open("disk", OpenMode::kReadWrite);
    ASSERT_NE(m.disk_handle, kNoFile);
  }
  // Header and geometry as mount would set them, without any sector read.
  void set_header(const std::vector<uint8_t>& bytes) {
    // The header goes in before the geometry is chosen, since the media type asked of `m` comes
    // from it.
    std::copy(bytes.begin(), bytes.begin() + kImageHeaderSize, m.image_header.begin());
    m.geometry = geometry_for_media(m.media_type());
  }
  std::array<uint8_t, 256> sector{};
  // Declared before `m`, which points to it: members are destroyed in reverse order, so the host
  // outlives the mount state.
  MemoryHost host;
  MountState m;
};

TEST_F(TrackCacheTest, ReadsEachTrackOnceAndWritesBackOnlyDirtyTracks) {
  ImageBuilder b(MediaType::k2D);
  b.sector({0, 3, 2})[0] = 0x11;
  b.sector({1, 3, 2})[0] = 0x22;
  auto bytes = b.bytes();
  open_disk(bytes);
  set_header(bytes);
  ASSERT_TRUE(read_sector(m, {0, 3, 2}, sector.data()));
  EXPECT_EQ(sector[0], 0x11);
  // Record 5 lies on the track that record 2 brought in, so the count stays at 1; the next read
  // changes the head, and that is another track.
  ASSERT_TRUE(read_sector(m, {0, 3, 5}, sector.data()));
  EXPECT_EQ(host.count_calls("read disk"), 1);
  ASSERT_TRUE(read_sector(m, {1, 3, 2}, sector.data()));
  EXPECT_EQ(sector[0], 0x22);
  EXPECT_EQ(host.count_calls("read disk"), 2);
  EXPECT_EQ(host.count_calls("write disk"), 0);  // clean track: no write-back

  sector.fill(0x5A);
  ASSERT_TRUE(write_sector(m, {1, 3, 16}, sector.data()));
  EXPECT_EQ(host.count_calls("write disk"), 0);  // stays in the cache
  // Needing another track forces the dirty one out, without an explicit flush.
  ASSERT_TRUE(read_sector(m, {0, 4, 1}, sector.data()));
  EXPECT_EQ(host.count_calls("write disk"), 1);
  EXPECT_EQ(host.count_calls("seek disk"), 0);  // every call is positioned

  ImageBuilder expected(MediaType::k2D);
  expected.sector({0, 3, 2})[0] = 0x11;
  expected.sector({1, 3, 2})[0] = 0x22;
  std::fill_n(expected.sector({1, 3, 16}), 256, 0x5A);
  EXPECT_EQ(host.files["disk"], expected.bytes());
}

TEST_F(TrackCacheTest, MissingRecordsAndUnchangedBytesCostNoWriteBack) {
  auto bytes = ImageBuilder(MediaType::k2D).bytes();
  open_disk(bytes);
  set_header(bytes);
  std::string out = test::capture_out(m.out, [&] {
    // Records run from 1 to 16 here, so 17 and 0 fall just outside at both ends.
    EXPECT_FALSE(write_sector(m, {0, 2, 17}, sector.data()));
    EXPECT_FALSE(read_sector(m, {0, 2, 0}, sector.data()));
  });
  EXPECT_EQ(out, "");
  EXPECT_EQ(m.track_cache.dirty, 0);
  // Fills `sector` with the track's own bytes, so that the write below changes nothing.
  ASSERT_TRUE(read_sector(m, {0, 2, 5}, sector.data()));
  ASSERT_TRUE(write_sector(m, {0, 2, 5}, sector.data()));  // the bytes it already holds
  EXPECT_EQ(m.track_cache.dirty, 0);
  EXPECT_TRUE(flush_track(m));
  EXPECT_EQ(host.count_calls("write disk"), 0);
  EXPECT_EQ(host.files["disk"], bytes);
}

TEST_F(TrackCacheTest, TheSystemTrackIsReadOncePerMount) {
  ImageBuilder b(MediaType::k2D);
  auto bytes = b.bytes();
  open_disk(bytes);
  ASSERT_TRUE(mount_image(m, 1));
  sector.fill(0x61);
  ASSERT_TRUE(write_sector(m, {1, 18, 13}, sector.data()));  // the ID sector
  ASSERT_TRUE(read_sector(m, {0, 3, 1}, sector.data()));     // writes the system track back
  ASSERT_TRUE(read_sector(m, {1, 18, 13}, sector.data()));   // served from the kept copy
  EXPECT_EQ(sector[0], 0x61);
  // Header, system track, the other-writer check before the first write-back
  // (it reads the system track from the DiskFile, not the cache), data track.
  EXPECT_EQ(host.count_calls("read disk"), 4);
  EXPECT_EQ(host.count_calls("write disk"), 1);
  ASSERT_TRUE(unmount_image(m));
  std::fill_n(b.sector({1, 18, 13}), 256, 0x61);
  EXPECT_EQ(host.files["disk"], b.bytes());
  ASSERT_TRUE(mount_image(m, 1));  // a new mount reads it again
  // The 4 reads above plus header and system track of the second mount; unmounting itself adds
  // none.
  EXPECT_EQ(host.count_calls("read disk"), 6);
}

TEST_F(TrackCacheTest, OddSectorSizesAndCounts) {
  ImageBuilder b(MediaType::k2D);
  b.set_sector_data_size({0, 5, 2}, 512);  // stepped over when looking for R 3
  b.set_sector_data_size({0, 5, 3}, 512);
  b.set_sector_count(1, 5, 0);
  auto bytes = b.bytes();
  open_disk(bytes);
  set_header(bytes);
  std::string out = test::capture_out(m.out, [&] {
    EXPECT_TRUE(read_sector(m, {0, 5, 1}, sector.data()));
    // Record 4 lies behind the two odd-sized ones. Passing over them prints nothing; the one
    // expected message comes from asking for record 3 itself.
    EXPECT_TRUE(read_sector(m, {0, 5, 4}, sector.data()));
    EXPECT_FALSE(read_sector(m, {0, 5, 3}, sector.data()));
    EXPECT_FALSE(read_sector(m, {1, 5, 1}, sector.data()));  // sector count 0
  });
  EXPECT_EQ(out, "Illigal sector size H:0 C: 5 R: 3\n");
}

TEST_F(TrackCacheTest, WriteProtectedImageRefusesWritesBeforeAnyTrackSwitch) {
  ImageBuilder b(MediaType::k2DD);
  b.set_write_protect(0x10);
  auto bytes = b.bytes();
  open_disk(bytes);
  set_header(bytes);
  ASSERT_TRUE(read_sector(m, {0, 1, 1}, sector.data()));
  std::string out = test::capture_out(m.out, [&] {
    // Cylinder 7 is not cached: if the protection test came after the track switch, the cached
    // cylinder would change and a second read would be counted.
    EXPECT_FALSE(write_sector(m, {0, 7, 1}, sector.data()));
    EXPECT_FALSE(flush_track(m));
  });
  EXPECT_EQ(out, "Write protected\n\nWrite protected\n\n");
  EXPECT_EQ(m.track_cache.cylinder, 1);
  EXPECT_EQ(m.track_cache.dirty, 0);
  EXPECT_EQ(host.count_calls("read disk"), 1);
}

TEST_F(TrackCacheTest, LastTrackRunsToImageSizeAndLongTracksAreCapped) {
  // 2D tracks are 16 x 272 = 4352 bytes. Drop the entry after track (0,0) so
  // that track runs to the end of the image, then cap it at 7072 bytes.
  ImageBuilder b(MediaType::k2D);
  auto bytes = b.bytes();
  put_le32(&bytes[kTrackOffsetsOffset + 4 * 80], 0);  // entry after the last track is 0 anyway
  open_disk(bytes);
  set_header(bytes);
  // (1,39) is table entry 2 x 39 + 1 = 79, the last in use, so its length is measured to the
  // image's end.
  ASSERT_TRUE(read_sector(m, {1, 39, 16}, sector.data()));
  EXPECT_EQ(m.track_cache.length, 4352);
  // Changes the mount's copy of the header, which the next load consults. Two tracks of 4352 bytes
  // already make 8704, more than the 7072 the buffer holds, so the cap decides the length.
  put_le32(&m.image_header[kTrackOffsetsOffset + 4], 0);  // (1,0) absent: (0,0) runs on
  ASSERT_TRUE(read_sector(m, {0, 0, 1}, sector.data()));
  EXPECT_EQ(m.track_cache.length, kTrackBufferSize);
  sector.fill(0x42);
  ASSERT_TRUE(write_sector(m, {0, 0, 1}, sector.data()));
  ASSERT_TRUE(flush_track(m));
  EXPECT_EQ(host.file_calls.back(), "write disk 7072 at " + std::to_string(m.track_offset(0)));
}

TEST_F(TrackCacheTest, AbsentTrackHasNoSectorsAndIsNeverWrittenOverTheHeader) {
  ImageBuilder b(MediaType::k2D);
  b.remove_track(0, 7);
  auto bytes = b.bytes();
  open_disk(bytes);
  set_header(bytes);
  // An entry of 0 used as an offset would point at the image header. With the track cached as
  // empty, its records are missing and the flush succeeds with nothing to write.
  EXPECT_FALSE(read_sector(m, {0, 7, 1}, sector.data()));
  EXPECT_FALSE(write_sector(m, {0, 7, 1}, sector.data()));
  EXPECT_TRUE(flush_track(m));
  EXPECT_EQ(host.count_calls("read disk"), 0);
  EXPECT_EQ(host.count_calls("write disk"), 0);
  EXPECT_EQ(host.files["disk"], bytes);
}

TEST_F(TrackCacheTest, FailedLoadLeavesTheCacheEmptyNotHalfSwitched) {
  auto bytes = ImageBuilder(MediaType::k2D).bytes();
  FaultHost faulty(host);
  open_disk(bytes, &faulty);
  set_header(bytes);
  ASSERT_TRUE(read_sector(m, {0, 1, 1}, sector.data()));
  faulty.fail_at(faulty.calls() + 1, Fault::kError);  // the read of the next load
  EXPECT_FALSE(read_sector(m, {1, 1, 1}, sector.data()));
  // Head 0xFF marks the empty cache. The earlier good track is gone too, so the read below has to
  // fetch it again.
  EXPECT_EQ(m.track_cache.head, 0xFF);
  EXPECT_EQ(m.track_cache.length, 0);
  ASSERT_TRUE(read_sector(m, {0, 1, 1}, sector.data()));  // reloads cleanly
  EXPECT_EQ(m.track_cache.length, 4352);
}

TEST_F(TrackCacheTest, ShortWritesAreContinuedAndTruncatedTracksWriteBackOnlyWhatWasRead) {
  auto bytes = ImageBuilder(MediaType::k2D).bytes();
  bytes.resize(bytes.size() - 4352 + 300);  // last track cut to 300 bytes
  FaultHost faulty(host);
  open_disk(bytes, &faulty);
  set_header(bytes);
  // The 300 bytes hold record 1 whole (16 header + 256 data = 272) and 28 bytes of the next one.
  ASSERT_TRUE(read_sector(m, {1, 39, 1}, sector.data()));
  EXPECT_EQ(m.track_cache.length, 300);
  sector.fill(0x42);
  ASSERT_TRUE(write_sector(m, {1, 39, 1}, sector.data()));
  faulty.fail_at(faulty.calls() + 2, Fault::kShort);
  ASSERT_TRUE(flush_track(m));
  EXPECT_EQ(host.files["disk"].size(), bytes.size());
  // The track starts 300 bytes before the end, and 16 more skip the sector header to the first
  // data byte of record 1.
  EXPECT_EQ(host.files["disk"][bytes.size() - 300 + 16], 0x42);
}

TEST_F(TrackCacheTest, DamagedOffsetsNeverReachOutsideTheBuffers) {
  auto bytes = ImageBuilder(MediaType::k2HD).bytes();
  // In order: far past the end, inside the image header, ten bytes before the end, and five bytes
  // into the first sector header.
  const uint32_t nasty[] = {0xFFFFFFF0u, 1, static_cast<uint32_t>(bytes.size() - 10), 0x2B0 + 5};
  for (uint32_t offset : nasty) {
    auto damaged = bytes;
    put_le32(&damaged[kTrackOffsetsOffset + 4 * 20], offset);
    // Entry 21 is the track after (0,10). At half the offset of entry 20 it makes end minus start
    // negative, which wraps in unsigned arithmetic.
    put_le32(&damaged[kTrackOffsetsOffset + 4 * 21], offset / 2);  // wrapping length
    damaged[0x2B0 + 4] = 0xFF;  // first header claims 255 sectors
    host.files.clear();
    m = MountState{};
    open_disk(damaged);
    set_header(damaged);
    for (uint8_t r = 0; r < 30; ++r) {
      // Results are ignored, as calls may succeed or fail on such data; the checks are on the
      // file's size and header.
      read_sector(m, {0, 10, r}, sector.data());
      write_sector(m, {0, 10, r}, sector.data());
      read_sector(m, {0, 0, r}, sector.data());
    }
    flush_track(m);
    EXPECT_EQ(host.files["disk"].size(), damaged.size()) << offset;
    EXPECT_TRUE(std::equal(damaged.begin(), damaged.begin() + kImageHeaderSize,
                           host.files["disk"].begin()));
  }
}

}  // namespace
}  // namespace vfimg
