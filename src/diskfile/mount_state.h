// The MountState: everything known about the one mounted image of the open
// DiskFile. It is owned by the entry sequence and passed by reference; mount
// and unmount (mount.h) fill and clear it, the track cache (track_cache.h)
// moves sectors through it, and commands borrow its buffers while mounted.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "diskfile/disk_format.h"
#include "diskfile/geometry.h"
#include "host/host.h"
#include "host/output.h"

namespace vfimg {

inline constexpr size_t kDirectoryBufferSize = 0x1BA0;
inline constexpr size_t kFatTableSize = 256;

// A data track whose changes wait for the write-back: they overwrite sectors
// that the DiskFile's durable directory may still need, so they are written
// only under the rollback journal (fs/write_back.h).
struct HeldTrack {
  uint8_t head = 0;
  uint8_t cylinder = 0;
  std::vector<uint8_t> bytes;  // the whole track as the cache held it
};

// The one raw track held in memory.
struct TrackCache {
  std::array<uint8_t, kTrackBufferSize> buffer{};
  uint8_t head = 0xFF;      // 0xFF: nothing cached
  uint8_t cylinder = 0xFF;  // 0xFF: nothing cached
  uint16_t length = 0;      // bytes of the track held in buffer
  uint16_t dirty = 0;       // non-zero: buffer may differ from the DiskFile
  bool unsynced = false;    // a write since the last sync must be made durable
  // The FAT and directory track as it stands in the DiskFile, kept once read,
  // so that coming back to it after data tracks costs no second read.
  std::array<uint8_t, kTrackBufferSize> system_copy{};
  uint16_t system_length = 0;
  bool system_copy_valid = false;
  // Set when a write to that track failed: the DiskFile may then hold any
  // mix of old and new bytes, so the copy no longer tells what needs writing.
  bool system_copy_uncertain = false;
  // The DiskFile was found to hold system_copy and its mounted length since
  // the run last waited for input (while it waits, another program may write).
  bool disk_checked = false;
  // Set by a command about to overwrite such sectors: from then until the
  // write-back, a changed data track is kept in `held` instead of written.
  bool hold_writes = false;
  std::vector<HeldTrack> held;
};

struct MountState {
  // Set once per run by the entry sequence.
  Host* host = nullptr;
  // Where the mount's messages go; every run points it at its own Output.
  // Tools that report damage their own way point it at a NullOutput: mount,
  // unmount and sector access then print none of their messages (failures
  // are still returned).
  Output* out = &null_output();
  FileHandle disk_handle = kNoFile;
  std::string disk_path;  // as given, for the reasons printed on standard error
  uint8_t image_number = 1;

  // Valid from a successful mount_image to the next unmount_image.
  bool mounted = false;
  uint16_t fat_dir_modified = 0;
  const DiskGeometry* geometry = nullptr;
  uint32_t image_base = 0;
  uint16_t directory_bytes = 0;
  long long disk_length = 0;  // the DiskFile's length when mounted
  // Another program changed the DiskFile under this mount: nothing more is
  // written, and the mount is given up (mounted is false) until the next one.
  bool changed_elsewhere = false;
  // A write was refused because the image is write-protected; kept across
  // mounts, so the run can say why its changes were not written.
  bool write_refused = false;
  std::array<uint8_t, kImageHeaderSize> image_header{};
  std::array<uint8_t, kFatTableSize> fat_table{};
  std::array<uint8_t, kDirectoryBufferSize> directory_buffer{};
  std::array<uint8_t, kSectorSize> sector_buffer{};  // scratch sector for the running command
  TrackCache track_cache;

  // Fields of the mounted ImageHeader.
  bool write_protected() const { return image_header[kWriteProtectOffset] != 0; }
  uint8_t media_type() const { return image_header[kMediaTypeOffset]; }
  uint32_t image_size() const { return get_le32(&image_header[kImageSizeOffset]); }
  uint32_t track_offset(size_t index) const {
    return get_le32(&image_header[kTrackOffsetsOffset + 4 * index]);
  }
};

// After a DiskFile call that failed: writes the path and the host's reason
// to the reason stream of the mount's Output.
inline void report_disk_failure(MountState& m) {
  report_host_failure(*m.out, *m.host, m.disk_path);
}

}  // namespace vfimg
