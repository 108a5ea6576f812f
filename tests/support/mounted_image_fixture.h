// Test helper: one image mounted from a MemoryHost, with handlers run on it in
// process and what they write kept in strings.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/context.h"
#include "fs/image_builder.h"
#include "fs/mount.h"
#include "host/memory_host.h"
#include "support/fault_host.h"
#include "test_support.h"

namespace vfimg::test {

inline constexpr const char* kFixtureDisk = "disk.d88";

class MountedImage {
 public:
  explicit MountedImage(const std::vector<uint8_t>& disk) {
    memory.files[kFixtureDisk] = disk;
    mount.host = &ctx.host;
    mount.out = &printed;
    mount.disk_handle = memory.open(kFixtureDisk, OpenMode::kReadWrite);
    mounted = mount_image(mount, 1);
    EXPECT_TRUE(mounted);
  }

  // Runs `handler` with the words (the first is the command word) and returns
  // its result; what it wrote to the result stream goes to `out`.
  int run(Handler handler, std::vector<std::string> words, std::string& out) {
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    printed.out_text.clear();
    int result = handler(ctx, static_cast<int>(words.size()), argv.data());
    out = printed.out_text;
    return result;
  }

  // Makes the n-th host file call from now on fail (1 is the next call).
  void fail_call(long n, Fault fault, bool persistent = false) {
    faults.fail_at(faults.calls() + n, fault, persistent);
  }

  // Unmounts, returning what unmount printed, then mounts the written-back
  // image again.
  std::string remount() {
    printed.out_text.clear();
    unmount_image(mount);
    mounted = mount_image(mount, 1);
    EXPECT_TRUE(mounted);
    return printed.out_text;
  }

  std::vector<uint8_t>& disk() { return memory.files[kFixtureDisk]; }
  // Host files opened besides the DiskFile itself.
  int stray_handles() const { return memory.open_handles() - 1; }

  MemoryHost memory;
  FaultHost faults{memory};  // every host call of the handlers goes through it
  StringOutput printed;      // what the mount and the handlers write
  MountState mount;
  Context ctx{faults, mount};
  bool mounted = false;
};

// The 256 data bytes of a sector in DiskFile bytes, found by parsing the image
// independently of the track cache.
inline std::vector<uint8_t> sector_in(const std::vector<uint8_t>& disk, SectorAddress a) {
  const uint8_t* header = disk.data();
  uint8_t media = header[kMediaTypeOffset];
  const DiskGeometry* g = geometry_for_media(media);
  size_t index = a.cylinder * (g->max_head + 1u) + a.head;
  uint32_t pos = get_le32(header + kTrackOffsetsOffset + 4 * index);
  if (pos == 0) return {};
  unsigned count = disk[pos + kSectorCountOffset];
  for (unsigned i = 0; i < count; ++i) {
    uint16_t size = get_le16(&disk[pos + kSectorDataSizeOffset]);
    if (disk[pos + kSectorRecordOffset] == a.record) {
      return std::vector<uint8_t>(disk.begin() + pos + kSectorHeaderSize,
                                  disk.begin() + pos + kSectorHeaderSize + size);
    }
    pos += kSectorHeaderSize + size;
  }
  return {};
}

}  // namespace vfimg::test
