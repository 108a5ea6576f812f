#include "fs/mount.h"

#include <cstdint>
#include <cstring>

#include "diskfile/track_cache.h"
#include "fs/write_back.h"

namespace vfimg {
namespace {

void reset_for_mount(MountState& m) {
  m.mounted = false;
  m.image_base = 0;
  m.fat_dir_modified = 0;
  m.geometry = nullptr;
  m.track_cache.dirty = 0;
  m.track_cache.length = 0;
  m.track_cache.head = 0xFF;
  m.track_cache.cylinder = 0xFF;
  m.track_cache.system_copy_valid = false;
  m.track_cache.system_copy_uncertain = false;
  m.track_cache.disk_checked = false;
  m.track_cache.hold_writes = false;
  m.track_cache.held.clear();
  m.changed_elsewhere = false;
}

// Steps through the images to number n and reads its header. A base that
// would pass 2^32 finds no image: wrapping round would reach an earlier one.
// An image starting at or past the end of the DiskFile has no header to read.
// Starts at m.image_base, which holds the first image's offset.
bool find_image(MountState& m, uint8_t n) {
  Host& host = *m.host;
  uint8_t countdown = n;
  for (;;) {
    m.image_header.fill(0);
    long got =
        read_fully_at(host, m.disk_handle, m.image_base, m.image_header.data(), kImageHeaderSize);
    // No header byte at all means there is no such image; only an error has
    // a reason to give.
    if (got < 0) report_disk_failure(m);
    if (got <= 0) return false;
    if (--countdown == 0) return true;
    uint64_t next = uint64_t{m.image_base} + m.image_size();
    if (next > UINT32_MAX) return false;
    m.image_base = static_cast<uint32_t>(next);
  }
}

bool load_fat(MountState& m) {
  SectorAddress address = m.geometry->fat_start;
  if (!read_sector(m, address, m.fat_table.data())) return false;
  for (int k = 2; k <= m.geometry->fat_copies; ++k) {
    ++address.record;
    if (!read_sector(m, address, m.sector_buffer.data())) return false;
    if (std::memcmp(m.sector_buffer.data(), m.fat_table.data(), kSectorSize) != 0) {
      m.out->outf("Error: No.%d FAT is different\n", k);
    }
  }
  return true;
}

bool load_directory(MountState& m) {
  SectorAddress address = m.geometry->dir_start;
  m.directory_bytes = 0;
  for (int i = 0; i < m.geometry->dir_sectors; ++i) {
    if (!read_sector(m, address, &m.directory_buffer[m.directory_bytes])) return false;
    ++address.record;
    m.directory_bytes += kSectorSize;
  }
  return true;
}

// Mounts the image whose header is at m.image_base, `steps` images on.
bool mount_from(MountState& m, uint8_t steps) {
  // The write-back compares the length against this to notice another writer.
  m.disk_length = m.host->length(m.disk_handle);
  if (m.disk_length < 0 || !find_image(m, steps)) return false;
  m.geometry = geometry_for_media(m.media_type());
  if (m.geometry == nullptr) {
    m.out->outf("Unknown Disktype : %02X\n", m.media_type());
    return false;
  }
  if (!load_fat(m) || !load_directory(m)) return false;
  m.mounted = true;
  return true;
}

}  // namespace

bool mount_image(MountState& m, uint8_t n) {
  reset_for_mount(m);
  return mount_from(m, n);
}

bool mount_image_at(MountState& m, uint32_t base) {
  reset_for_mount(m);
  m.image_base = base;
  return mount_from(m, 1);
}

bool unmount_image(MountState& m) {
  if (!m.mounted) return true;
  TrackCache& cache = m.track_cache;
  bool system_track_changed = cache.dirty != 0 && cache.head == m.geometry->fat_start.head &&
                              cache.cylinder == m.geometry->fat_start.cylinder;
  if (m.fat_dir_modified != 0 || system_track_changed || cache.hold_writes) {
    if (!write_back(m)) return false;
  } else if (cache.dirty != 0 && !flush_track(m)) {
    return false;
  }
  if (!sync_written_tracks(m)) return false;
  m.mounted = false;
  cache.head = 0xFF;
  cache.cylinder = 0xFF;
  cache.length = 0;
  return true;
}

}  // namespace vfimg
