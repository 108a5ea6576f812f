#include "diskfile/track_cache.h"

#include <algorithm>
#include <cstring>

namespace vfimg {
namespace {

// Where a track lies inside the mounted image, after every bound was applied.
struct TrackExtent {
  uint32_t start = 0;   // offset in the image; 0 = the track has no data
  uint16_t length = 0;  // bytes, at most the track buffer and never past the image's end
};

size_t track_index(const MountState& m, uint8_t head, uint8_t cylinder) {
  return static_cast<size_t>(cylinder) * (m.geometry->max_head + 1u) + head;
}

TrackExtent track_extent(const MountState& m, uint8_t head, uint8_t cylinder) {
  size_t index = track_index(m, head, cylinder);
  if (index + 1 >= kTrackOffsetCount) return {};
  uint32_t start = m.track_offset(index);
  uint32_t next = m.track_offset(index + 1);
  uint32_t image_size = m.image_size();
  if (start == 0 || start >= image_size) return {};
  uint32_t span = static_cast<uint16_t>((next != 0 ? next : image_size) - start);
  span = std::min<uint32_t>({span, kTrackBufferSize, image_size - start});
  return {start, static_cast<uint16_t>(span)};
}

void mark_cache_empty(TrackCache& cache) {
  cache.head = 0xFF;
  cache.cylinder = 0xFF;
  cache.length = 0;
}

bool switch_track(MountState& m, SectorAddress address) {
  TrackCache& cache = m.track_cache;
  if (address.head == cache.head && address.cylinder == cache.cylinder) return true;
  if (cache.dirty != 0 && !flush_track(m)) return false;
  return load_track(m, address);
}

enum class SectorSearch { kFound, kMissing, kWrongSize };

// Walks the sector headers of a raw track of `length` bytes to record `r`.
SectorSearch locate_sector(const uint8_t* track, size_t length, uint8_t record, size_t& offset) {
  if (length < kSectorHeaderSize) return SectorSearch::kMissing;
  unsigned count = track[kSectorCountOffset];
  size_t pos = 0;
  for (unsigned i = 0; i < count; ++i) {
    if (pos + kSectorHeaderSize > length) return SectorSearch::kMissing;
    const uint8_t* header = &track[pos];
    uint16_t data_size = get_le16(header + kSectorDataSizeOffset);
    if (header[kSectorRecordOffset] == record) {
      if (data_size != kSectorSize) return SectorSearch::kWrongSize;
      if (pos + kSectorHeaderSize + kSectorSize > length) return SectorSearch::kMissing;
      offset = pos + kSectorHeaderSize;
      return SectorSearch::kFound;
    }
    pos += kSectorHeaderSize + data_size;
  }
  return SectorSearch::kMissing;
}

// Finds the data of record `r` in the cached track; nullptr when not found or
// not 256 bytes long (the latter after printing its message).
uint8_t* find_sector(MountState& m, SectorAddress address) {
  TrackCache& cache = m.track_cache;
  size_t offset = 0;
  switch (locate_sector(cache.buffer.data(), cache.length, address.record, offset)) {
    case SectorSearch::kFound:
      return &cache.buffer[offset];
    case SectorSearch::kWrongSize:
      m.out->outf("Illigal sector size H:%d C:%2d R:%2d\n", address.head, address.cylinder,
                  address.record);
      return nullptr;
    case SectorSearch::kMissing:
      break;
  }
  return nullptr;
}

bool is_system_track(const MountState& m, uint8_t head, uint8_t cylinder) {
  return head == m.geometry->fat_start.head && cylinder == m.geometry->fat_start.cylinder;
}

void keep_system_copy(TrackCache& cache) {
  std::memcpy(cache.system_copy.data(), cache.buffer.data(), cache.length);
  cache.system_length = cache.length;
  cache.system_copy_valid = true;
}

// Another program wrote the DiskFile under this mount: what the mount holds
// in memory is out of date, so it writes nothing more and is given up.
bool give_up_changed_mount(MountState& m) {
  m.out->out("Diskfile changed by another program: not written back\n");
  m.changed_elsewhere = true;
  m.mounted = false;
  return false;
}

// Another program put a new file in place of the DiskFile (by rename, as
// emulators, editors and mv do): the open file is one no name reaches any
// more, so nothing is written into it and the mount is given up.
bool give_up_replaced_mount(MountState& m) {
  m.out->err("Diskfile replaced by another program: not written back\n");
  m.changed_elsewhere = true;
  m.mounted = false;
  return false;
}

// Before the first write since the run last waited, the DiskFile's name must
// still reach the open file (a mount made without a name has none to check),
// and the file must still have its mounted length and hold the FAT and
// directory track as this mount read or last wrote it (the kept copy). A
// failed seek or read fails the write without a verdict. Writes outside a
// mount have nothing to compare.
bool diskfile_unchanged(MountState& m) {
  TrackCache& cache = m.track_cache;
  if (m.changed_elsewhere) return false;
  if (!m.mounted || !cache.system_copy_valid || cache.disk_checked) return true;
  Host& host = *m.host;
  if (!m.disk_path.empty() && !host.same_file(m.disk_handle, m.disk_path)) {
    return give_up_replaced_mount(m);
  }
  long long length = host.length(m.disk_handle);
  if (length < 0) return false;
  if (length != m.disk_length) return give_up_changed_mount(m);
  const SectorAddress& system = m.geometry->fat_start;
  TrackExtent extent = track_extent(m, system.head, system.cylinder);
  std::array<uint8_t, kTrackBufferSize> on_disk;
  long got = read_fully_at(host, m.disk_handle, m.image_base + extent.start, on_disk.data(),
                           cache.system_length);
  if (got != cache.system_length) return false;
  // After this run's own failed or overlapping write the kept copy is not
  // what the DiskFile holds, so a difference would prove nothing.
  if (!cache.system_copy_uncertain &&
      std::memcmp(on_disk.data(), cache.system_copy.data(), cache.system_length) != 0) {
    return give_up_changed_mount(m);
  }
  cache.disk_checked = true;
  return true;
}

// Copies the bytes written at [offset, offset + n) of the DiskFile over the
// part of `copy`, a copy of the DiskFile's bytes from `copy_offset` on, that
// they overlap.
void patch_copy(uint8_t* copy, uint64_t copy_offset, size_t copy_length, uint64_t offset,
                const uint8_t* bytes, size_t n) {
  uint64_t from = std::max(copy_offset, offset);
  uint64_t to = std::min(copy_offset + copy_length, offset + n);
  if (from >= to) return;
  uint8_t* dest = copy + (from - copy_offset);
  const uint8_t* source = bytes + (from - offset);
  if (dest != source) std::memmove(dest, source, to - from);
}

// One rule for every overlap of tracks (a damaged track table can make two
// tracks share bytes of the DiskFile): every copy of the DiskFile's bytes the
// mount keeps (the FAT and directory track's kept copy, the cached track, the
// held tracks) takes the bytes a write put there, so no later write puts a
// stale copy back over them.
void patch_copies(MountState& m, uint32_t offset, const uint8_t* bytes, size_t n) {
  TrackCache& cache = m.track_cache;
  if (cache.system_copy_valid) {
    patch_copy(cache.system_copy.data(), system_track_offset(m), cache.system_length, offset, bytes,
               n);
  }
  if (cache.head != 0xFF) {
    patch_copy(cache.buffer.data(), track_disk_offset(m, cache.head, cache.cylinder), cache.length,
               offset, bytes, n);
  }
  for (HeldTrack& t : cache.held) {
    patch_copy(t.bytes.data(), track_disk_offset(m, t.head, t.cylinder), t.bytes.size(), offset,
               bytes, n);
  }
}

// Writes `n` bytes at `offset` of the DiskFile, continuing a short write, so
// that all of them reach it. Every write to the DiskFile comes here, so here
// it first makes sure no other program changed the file under the mount.
bool write_at(MountState& m, uint32_t offset, const uint8_t* bytes, size_t n) {
  if (!diskfile_unchanged(m)) return false;
  if (!write_fully_at(*m.host, m.disk_handle, offset, bytes, n)) {
    report_disk_failure(m);
    return false;
  }
  patch_copies(m, offset, bytes, n);
  return true;
}

HeldTrack* held_track(MountState& m, uint8_t head, uint8_t cylinder) {
  for (HeldTrack& t : m.track_cache.held) {
    if (t.head == head && t.cylinder == cylinder) return &t;
  }
  return nullptr;
}

}  // namespace

bool sector_data_offset(const uint8_t* track, size_t length, uint8_t record, size_t& offset) {
  return locate_sector(track, length, record, offset) == SectorSearch::kFound;
}

bool refuse_if_write_protected(MountState& m) {
  if (!m.write_protected()) return false;
  m.write_refused = true;
  m.out->out("Write protected\n\n");
  return true;
}

namespace {

bool overlaps_system_track(const MountState& m, uint32_t start, uint32_t length) {
  uint64_t system_start = system_track_offset(m);
  uint64_t system_end = system_start + m.track_cache.system_length;
  return start < system_end && uint64_t(start) + length > system_start;
}

}  // namespace

uint32_t track_disk_offset(const MountState& m, uint8_t head, uint8_t cylinder) {
  return m.image_base + track_extent(m, head, cylinder).start;
}

uint32_t system_track_offset(const MountState& m) {
  const SectorAddress& fat = m.geometry->fat_start;
  return track_disk_offset(m, fat.head, fat.cylinder);
}

bool write_disk_bytes(MountState& m, uint32_t offset, const uint8_t* bytes, size_t n) {
  TrackCache& cache = m.track_cache;
  if (!write_at(m, offset, bytes, n)) {
    if (cache.system_copy_valid && overlaps_system_track(m, offset, static_cast<uint32_t>(n))) {
      cache.system_copy_uncertain = true;
    }
    return false;
  }
  cache.unsynced = true;
  return true;
}

bool diskfile_still_as_mounted(MountState& m) { return diskfile_unchanged(m); }

void hold_data_writes(MountState& m) { m.track_cache.hold_writes = true; }

bool write_system_changes(MountState& m, const uint8_t* target, size_t from, size_t to,
                          bool needs_sync) {
  TrackCache& cache = m.track_cache;
  const uint8_t* kept = cache.system_copy.data();
  to = std::min<size_t>(to, cache.system_length);
  if (!cache.system_copy_uncertain) {
    while (from < to && kept[from] == target[from]) ++from;
    while (to > from && kept[to - 1] == target[to - 1]) --to;
  }
  if (from == to) return true;
  if (!write_at(m, system_track_offset(m) + static_cast<uint32_t>(from), target + from,
                to - from)) {
    cache.system_copy_uncertain = true;
    return false;
  }
  std::memcpy(cache.system_copy.data() + from, target + from, to - from);
  if (from == 0 && to == cache.system_length) cache.system_copy_uncertain = false;
  if (needs_sync) cache.unsynced = true;
  return true;
}

bool load_track(MountState& m, SectorAddress address) {
  TrackCache& cache = m.track_cache;
  bool system = is_system_track(m, address.head, address.cylinder);
  if (system && cache.system_copy_valid) {
    std::memcpy(cache.buffer.data(), cache.system_copy.data(), cache.system_length);
    cache.length = cache.system_length;
    cache.head = address.head;
    cache.cylinder = address.cylinder;
    return true;
  }
  if (const HeldTrack* held = held_track(m, address.head, address.cylinder)) {
    std::memcpy(cache.buffer.data(), held->bytes.data(), held->bytes.size());
    cache.length = static_cast<uint16_t>(held->bytes.size());
    cache.head = address.head;
    cache.cylinder = address.cylinder;
    return true;
  }
  TrackExtent extent = track_extent(m, address.head, address.cylinder);
  if (extent.length > 0) {
    long got = read_fully_at(*m.host, m.disk_handle, m.image_base + extent.start,
                             cache.buffer.data(), extent.length);
    if (got <= 0) {
      // Nothing to read (the DiskFile ends before the track) is no host failure.
      if (got < 0) report_disk_failure(m);
      mark_cache_empty(cache);
      return false;
    }
    // Only the bytes really read are ever written back.
    extent.length = static_cast<uint16_t>(got);
  }
  cache.length = extent.length;
  cache.head = address.head;
  cache.cylinder = address.cylinder;
  if (system) keep_system_copy(cache);
  return true;
}

bool flush_track(MountState& m) {
  if (refuse_if_write_protected(m)) return false;
  TrackCache& cache = m.track_cache;
  if (cache.dirty == 0) return true;
  if (cache.head == 0xFF) return false;
  if (is_system_track(m, cache.head, cache.cylinder) && cache.system_copy_valid) {
    // Only the sectors that changed are written, so a torn write can only
    // reach bytes that were meant to change.
    if (!write_system_changes(m, cache.buffer.data(), 0, cache.length, true)) return false;
    cache.dirty = 0;
    return true;
  }
  TrackExtent extent = track_extent(m, cache.head, cache.cylinder);
  uint16_t length = std::min(cache.length, extent.length);
  if (cache.hold_writes) {
    HeldTrack* held = held_track(m, cache.head, cache.cylinder);
    if (held == nullptr) {
      cache.held.push_back({cache.head, cache.cylinder, {}});
      held = &cache.held.back();
    }
    held->bytes.assign(cache.buffer.begin(), cache.buffer.begin() + length);
  } else if (length > 0 &&
             !write_disk_bytes(m, m.image_base + extent.start, cache.buffer.data(), length)) {
    return false;
  }
  cache.dirty = 0;
  return true;
}

void distrust_diskfile(MountState& m) { m.track_cache.disk_checked = false; }

bool read_sector(MountState& m, SectorAddress address, uint8_t* dest) {
  if (!switch_track(m, address)) return false;
  const uint8_t* data = find_sector(m, address);
  if (data == nullptr) return false;
  std::memcpy(dest, data, kSectorSize);
  return true;
}

bool write_sector(MountState& m, SectorAddress address, const uint8_t* source) {
  if (refuse_if_write_protected(m)) return false;
  if (!switch_track(m, address)) return false;
  uint8_t* data = find_sector(m, address);
  if (data == nullptr) return false;
  // Writing what the sector already holds changes nothing, so costs no write-back.
  if (std::memcmp(data, source, kSectorSize) != 0) {
    std::memcpy(data, source, kSectorSize);
    m.track_cache.dirty = 1;
  }
  return true;
}

}  // namespace vfimg
