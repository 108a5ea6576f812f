// Another program writes the DiskFile while an image of it is mounted: the
// write-back compares the FAT and directory track and the file's length with
// what the mount read, and writes nothing over a change.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>

#include "diskfile/track_cache.h"
#include "fs/image_builder.h"
#include "fs/mount.h"
#include "host/memory_host.h"
#include "test_support.h"

namespace vfimg {
namespace {

using Bytes = std::vector<uint8_t>;

const SectorAddress kDataSector{0, 5, 1};   // a data track this mount writes
const SectorAddress kOtherTrack{1, 30, 1};  // a track this mount only reads

// Image 2 of a DiskFile of two 2D images is the one mounted, so every offset
// is past another image's.
struct Disk {
  ImageBuilder first{MediaType::k2D, "FIRST"};
  ImageBuilder second{MediaType::k2D, "SECOND"};
  Disk() { second.add_file("A.BAS", Bytes(300, 'a')); }
  Bytes bytes() const { return join_images({first.bytes(), second.bytes()}); }
};

// What this mount changes: a data sector (kept in the cache) and the FAT.
void change_in_memory(MountState& m) {
  Bytes data(256, 0x5A);
  ASSERT_TRUE(write_sector(m, kDataSector, data.data()));
  m.fat_table[20] = 0xC1;
  m.fat_dir_modified = 1;
}

// The DiskFile after this mount's write-back, had no one else written it.
Bytes written_back(Disk d) {
  Bytes data(256, 0x5A);
  std::copy(data.begin(), data.end(), d.second.sector(kDataSector));
  for (int copy = 1; copy <= 3; ++copy) d.second.set_fat_copy(copy, 20, 0xC1);
  return d.bytes();
}

struct OtherWrite {
  std::string name;
  std::function<void(Disk&)> on_images;  // the other program's change, as images
  std::function<void(Bytes&)> on_bytes;  // or on the file's bytes
  bool refused;
};

const OtherWrite kWrites[] = {
    {"stores a file", [](Disk& d) { d.second.add_file("B.BAS", Bytes(5000, 'b')); }, nullptr, true},
    {"changes the ID sector",
     [](Disk& d) {
       d.second.sector({1, 18, 13})[7] = 1;
     },
     nullptr, true},
    {"changes FAT copy 3 only", [](Disk& d) { d.second.set_fat_copy(3, 30, 0xC2); }, nullptr, true},
    {"truncates the file past the FAT track", nullptr,
     [](Bytes& b) { b.erase(b.end() - 5000, b.end()); }, true},
    {"appends to the file", nullptr, [](Bytes& b) { b.resize(b.size() + 256, 0); }, true},
    {"writes a data track this mount leaves alone",
     [](Disk& d) { d.second.sector(kOtherTrack)[0] = 0x77; }, nullptr, false},
    {"writes the other image's FAT track", [](Disk& d) { d.first.add_file("C.BAS", {1}); }, nullptr,
     false},
};

class OtherWriter : public testing::TestWithParam<OtherWrite> {
 protected:
  void mount_second(const Bytes& bytes) {
    host.files["disk"] = bytes;
    m.host = &host;
    m.disk_handle = host.open("disk", OpenMode::kReadWrite);
    ASSERT_TRUE(mount_image(m, 2));
  }
  // The DiskFile as the other program leaves it, starting from `d`.
  Bytes other_write(Disk d) const {
    const OtherWrite& w = GetParam();
    if (w.on_images) w.on_images(d);
    Bytes bytes = d.bytes();
    if (w.on_bytes) w.on_bytes(bytes);
    return bytes;
  }
  // Mounts, changes the FAT and a data sector in memory, then lets the other
  // program write; returns the DiskFile as it left it.
  Bytes mount_change_and_let_them_write() {
    Disk d;
    mount_second(d.bytes());
    change_in_memory(m);
    host.files["disk"] = other_write(d);
    return host.files["disk"];
  }
  // Both changes, where they lie on different tracks.
  static Bytes both_written(const OtherWrite& w) {
    Disk both;
    w.on_images(both);
    return written_back(both);
  }
  MemoryHost host;
  MountState m;
};

TEST_P(OtherWriter, TheWriteBackWritesNothingOverAChange) {
  const OtherWrite& w = GetParam();
  const Bytes theirs = mount_change_and_let_them_write();
  bool ok = false;
  std::string out = test::capture_out(m.out, [&] { ok = unmount_image(m); });
  if (w.refused) {
    EXPECT_FALSE(ok);
    EXPECT_EQ(out, "Diskfile changed by another program: not written back\n");
    EXPECT_EQ(host.files["disk"], theirs);
    EXPECT_FALSE(m.mounted);
    EXPECT_TRUE(unmount_image(m)) << "the mount was given up";
    EXPECT_EQ(host.files["disk"], theirs);
  } else {
    EXPECT_TRUE(ok);
    EXPECT_EQ(out, "");
    EXPECT_EQ(host.files["disk"], both_written(w));
  }
}

TEST_P(OtherWriter, ADataTrackIsNotWrittenOverAChangeEither) {
  const OtherWrite& w = GetParam();
  const Bytes theirs = mount_change_and_let_them_write();
  Bytes sector(256);
  bool moved = false;
  bool unmounted = false;
  std::string out = test::capture_out(m.out, [&] {
    // Moving to another track writes the dirty data track back first.
    moved = read_sector(m, kOtherTrack, sector.data());
    unmounted = unmount_image(m);
  });
  if (w.refused) {
    EXPECT_FALSE(moved);
    EXPECT_TRUE(unmounted) << "the mount was given up at the data track";
    EXPECT_EQ(out, "Diskfile changed by another program: not written back\n");
    EXPECT_EQ(host.files["disk"], theirs);
  } else {
    EXPECT_TRUE(moved && unmounted);
    EXPECT_EQ(host.files["disk"], both_written(w));
  }
}

INSTANTIATE_TEST_SUITE_P(Changes, OtherWriter, testing::ValuesIn(kWrites),
                         [](const testing::TestParamInfo<OtherWrite>& info) {
                           std::string n;
                           for (char ch : info.param.name)
                             n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return n;
                         });

// A mount that waited (a shell session between two lines) checks again
// before its next write, though it checked before an earlier one.
TEST(OtherWriterAfterAWait, IsCaughtAtTheNextWriteBack) {
  MemoryHost host;
  host.files["disk"] = Disk().bytes();
  MountState m;
  m.host = &host;
  m.disk_handle = host.open("disk", OpenMode::kReadWrite);
  ASSERT_TRUE(mount_image(m, 2));
  change_in_memory(m);
  Bytes sector(256);
  ASSERT_TRUE(read_sector(m, kOtherTrack, sector.data()));  // the data track goes out
  distrust_diskfile(m);
  const size_t system_track = 18 * 2 + 1;
  host.files["disk"][m.image_base + m.track_offset(system_track) + 16] ^= 0xFF;  // a directory byte
  const Bytes changed = host.files["disk"];
  bool ok = true;
  std::string out = test::capture_out(m.out, [&] { ok = unmount_image(m); });
  EXPECT_FALSE(ok);
  EXPECT_EQ(out, "Diskfile changed by another program: not written back\n");
  EXPECT_EQ(host.files["disk"], changed);
}

// Another program puts a new file in place of the DiskFile by rename, here
// one that holds what the mount read: the name no longer reaches the open
// file, so nothing is written into the file no name reaches, nor over the
// new one.
TEST(OtherWriterByRename, IsCaughtBeforeAnyWrite) {
  MemoryHost host;
  host.files["disk"] = Disk().bytes();
  MountState m;
  m.host = &host;
  m.disk_path = "disk";
  m.disk_handle = host.open("disk", OpenMode::kReadWrite);
  ASSERT_TRUE(mount_image(m, 2));
  change_in_memory(m);
  const Bytes theirs = Disk().bytes();
  host.files["theirs"] = theirs;
  ASSERT_TRUE(host.rename("theirs", "disk"));
  const int writes = host.count_calls("write");
  StringOutput out;
  m.out = &out;
  EXPECT_FALSE(unmount_image(m));
  EXPECT_EQ(out.out_text, "");
  EXPECT_EQ(out.err_text, "Diskfile replaced by another program: not written back\n");
  EXPECT_FALSE(m.mounted);
  EXPECT_EQ(host.count_calls("write"), writes);
  EXPECT_EQ(host.files["disk"], theirs);
  host.close(m.disk_handle);
}

}  // namespace
}  // namespace vfimg
