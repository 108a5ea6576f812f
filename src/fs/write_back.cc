#include "fs/write_back.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "diskfile/track_cache.h"
#include "fs/directory.h"
#include "fs/fat.h"

namespace vfimg {
namespace {

using TrackBytes = std::array<uint8_t, kTrackBufferSize>;

// Writes within one such block of the DiskFile reach the disk whole or not
// at all; a longer write may be torn at any of its boundaries.
constexpr uint32_t kAtomicBlock = 512;

bool holds_system_track(const MountState& m) {
  const TrackCache& cache = m.track_cache;
  return cache.head == m.geometry->fat_start.head &&
         cache.cylinder == m.geometry->fat_start.cylinder;
}

// Offsets of the data of `count` consecutive records from `first` in a track
// laid out like the kept copy; false when one of them is missing.
bool sector_offsets(const MountState& m, SectorAddress first, unsigned count,
                    std::vector<size_t>& offsets) {
  const TrackCache& cache = m.track_cache;
  offsets.clear();
  for (unsigned i = 0; i < count; ++i) {
    size_t offset;
    if (!sector_data_offset(cache.system_copy.data(), cache.system_length,
                            static_cast<uint8_t>(first.record + i), offset)) {
      return false;
    }
    offsets.push_back(offset);
  }
  return true;
}

// The FAT and directory track as this mount wants it: as the cache holds it
// (or as the DiskFile holds it, when the cache does not hold it changed),
// with the FatTable in every FAT copy and the DirectoryBuffer in the
// directory sectors when they were modified.
bool wanted_system_track(const MountState& m, TrackBytes& track) {
  const TrackCache& cache = m.track_cache;
  const DiskGeometry& g = *m.geometry;
  bool changed_in_cache = holds_system_track(m) && cache.dirty != 0;
  track = changed_in_cache ? cache.buffer : cache.system_copy;
  if (m.fat_dir_modified == 0) return true;
  std::vector<size_t> fat, dir;
  if (!sector_offsets(m, g.fat_start, g.fat_copies, fat) ||
      !sector_offsets(m, g.dir_start, g.dir_sectors, dir)) {
    return false;
  }
  for (size_t offset : fat) std::memcpy(&track[offset], m.fat_table.data(), kSectorSize);
  for (size_t i = 0; i < dir.size(); ++i) {
    std::memcpy(&track[dir[i]], &m.directory_buffer[i * kSectorSize], kSectorSize);
  }
  return true;
}

// Every FAT copy of `from` copied into `into`; a free mark in `from` keeps
// what FAT copy 1 of `keep` holds there when `keep` is given, so clusters of
// the old chains stay allocated. Copy 1 is the one a mount reads, so every
// copy gets the same bytes.
void copy_fat_copies(const MountState& m, const TrackBytes& from, TrackBytes& into,
                     const TrackBytes* keep) {
  std::vector<size_t> fat;
  if (!sector_offsets(m, m.geometry->fat_start, m.geometry->fat_copies, fat)) return;
  for (size_t offset : fat) {
    for (size_t c = 0; c < kSectorSize; ++c) {
      uint8_t wanted = from[offset + c];
      bool keep_old = keep != nullptr && wanted == kFatFree;
      into[offset + c] = keep_old ? (*keep)[fat[0] + c] : wanted;
    }
  }
}

// Offsets of the directory entries in the track, in slot order.
std::vector<size_t> entry_offsets(const MountState& m) {
  std::vector<size_t> dir;
  std::vector<size_t> entries;
  if (!sector_offsets(m, m.geometry->dir_start, m.geometry->dir_sectors, dir)) return entries;
  for (size_t offset : dir) {
    for (size_t e = 0; e < kSectorSize; e += kDirEntrySize) entries.push_back(offset + e);
  }
  return entries;
}

bool is_live(const uint8_t* entry) {
  return entry[0] != kEntryDeleted && entry[0] != kEntryNeverUsed;
}

// Whether a live entry of `track` stands in another slot on the disk: the
// directory then moves entries, which no single write can do safely.
bool entries_move(const MountState& m, const TrackBytes& track) {
  const uint8_t* now = m.track_cache.system_copy.data();
  std::vector<size_t> entries = entry_offsets(m);
  for (size_t i : entries) {
    if (!is_live(&track[i]) || std::memcmp(&track[i], now + i, kDirEntrySize) == 0) continue;
    for (size_t j : entries) {
      if (j != i && is_live(now + j) && std::memcmp(&track[i], now + j, kDirEntrySize) == 0) {
        return true;
      }
    }
  }
  return false;
}

// Copies into `into` all but the first byte of every entry that is deleted or
// never used on the disk and in use in `wanted`. Only the first byte of such
// an entry is read, so the rest can go ahead of it; the first byte alone then
// brings the entry to life whole, even when a failing write stops part way.
void stage_new_entries(const MountState& m, const TrackBytes& wanted, TrackBytes& into) {
  const uint8_t* now = m.track_cache.system_copy.data();
  for (size_t i : entry_offsets(m)) {
    if (!is_live(now + i) && is_live(&wanted[i])) {
      std::memcpy(&into[i + 1], &wanted[i + 1], kDirEntrySize - 1);
    }
  }
}

bool write_and_sync(MountState& m, const TrackBytes& track, size_t from, size_t to) {
  return write_system_changes(m, track.data(), from, to, true) && sync_written_tracks(m);
}

// Writes the changed bytes in pieces that each lie within one atomic block,
// from the end of the track down, each synced before the next. Entries only
// move towards the start of the directory, so the slot an entry leaves is
// always written before the slot it moves to.
bool write_in_pieces_from_the_end(MountState& m, const TrackBytes& track) {
  const uint32_t base = system_track_offset(m);
  size_t end = m.track_cache.system_length;
  while (end > 0) {
    uint32_t block_start = (base + static_cast<uint32_t>(end) - 1) / kAtomicBlock * kAtomicBlock;
    size_t start = block_start > base ? block_start - base : 0;
    if (!write_and_sync(m, track, start, end)) return false;
    end = start;
  }
  return true;
}

bool flush_data_track(MountState& m) {
  if (m.track_cache.dirty == 0 || holds_system_track(m)) return true;
  return flush_track(m);
}

}  // namespace

bool sync_written_tracks(MountState& m) {
  if (!m.track_cache.unsynced) return true;
  if (!m.host->sync(m.disk_handle)) {
    report_disk_failure(m);
    return false;
  }
  m.track_cache.unsynced = false;
  return true;
}

std::array<uint8_t, kFatTableSize> fat_on_disk(const MountState& m) {
  const TrackCache& cache = m.track_cache;
  std::array<uint8_t, kFatTableSize> fat = m.fat_table;
  size_t offset;
  if (cache.system_copy_valid && sector_data_offset(cache.system_copy.data(), cache.system_length,
                                                    m.geometry->fat_start.record, offset)) {
    std::memcpy(fat.data(), &cache.system_copy[offset], kFatTableSize);
  }
  return fat;
}

bool frees_not_written(const MountState& m) {
  const std::array<uint8_t, kFatTableSize> on_disk = fat_on_disk(m);
  uint8_t last = last_cluster(*m.geometry);
  for (unsigned c = 0; c <= last; ++c) {
    if (m.fat_table[c] == kFatFree && on_disk[c] != kFatFree) return true;
  }
  return false;
}

bool write_back(MountState& m) {
  if (refuse_if_write_protected(m)) return false;
  TrackCache& cache = m.track_cache;
  if (!cache.system_copy_valid) return false;
  const size_t length = cache.system_length;
  TrackBytes wanted;
  if (!wanted_system_track(m, wanted)) return false;
  // Everything wanted, but the old chains still allocated.
  TrackBytes united = wanted;
  copy_fat_copies(m, wanted, united, &cache.system_copy);
  // The DiskFile's track with just the new chains added, and the new entries
  // written but for the first byte that brings each to life.
  TrackBytes allocated = cache.system_copy;
  copy_fat_copies(m, united, allocated, nullptr);
  stage_new_entries(m, united, allocated);

  if (!flush_data_track(m) || !write_and_sync(m, allocated, 0, length)) return false;
  bool directory_written = entries_move(m, united) ? write_in_pieces_from_the_end(m, united)
                                                   : write_and_sync(m, united, 0, length);
  if (!directory_written) return false;
  if (!write_system_changes(m, wanted.data(), 0, length, false)) return false;

  if (holds_system_track(m)) {
    std::memcpy(cache.buffer.data(), cache.system_copy.data(), length);
    cache.length = static_cast<uint16_t>(length);
    cache.dirty = 0;
  }
  m.fat_dir_modified = 0;
  return true;
}

}  // namespace vfimg
