#include "fs/write_back.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "diskfile/journal.h"
#include "diskfile/track_cache.h"
#include "fs/directory.h"
#include "fs/fat.h"

namespace vfimg {
namespace {

using TrackBytes = std::array<uint8_t, kTrackBufferSize>;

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

bool flush_data_track(MountState& m) {
  if (m.track_cache.dirty == 0 || holds_system_track(m)) return true;
  return flush_track(m);
}

// One write the journaled write-back makes: `bytes` at `offset`, where
// `changes` (when given) says which of them to write; the others keep what
// the writes before left there.
struct PlannedWrite {
  uint32_t offset;
  const uint8_t* bytes;
  size_t length;
  const std::vector<bool>* changes;
};

// The stretches of the DiskFile the planned writes cover, merged where they
// touch, each with the bytes it holds now and after every write in order, and
// trimmed to the bytes that change. Reads the bytes it holds now; false when
// that fails.
bool plan_regions(MountState& m, const std::vector<PlannedWrite>& writes,
                  std::vector<JournalRegion>& regions) {
  std::vector<std::pair<uint64_t, uint64_t>> spans;
  for (const PlannedWrite& w : writes) spans.push_back({w.offset, uint64_t{w.offset} + w.length});
  std::sort(spans.begin(), spans.end());
  std::vector<std::pair<uint64_t, uint64_t>> merged;
  for (const auto& s : spans) {
    if (!merged.empty() && s.first <= merged.back().second) {
      merged.back().second = std::max(merged.back().second, s.second);
    } else {
      merged.push_back(s);
    }
  }
  Host& host = *m.host;
  for (const auto& [from, to] : merged) {
    JournalRegion r;
    r.offset = static_cast<uint32_t>(from);
    r.before.resize(to - from);
    if (read_fully_at(host, m.disk_handle, r.offset, r.before.data(), r.before.size()) !=
        static_cast<long>(r.before.size())) {
      report_disk_failure(m);
      return false;
    }
    r.after = r.before;
    for (const PlannedWrite& w : writes) {
      for (size_t i = 0; i < w.length; ++i) {
        uint64_t at = uint64_t{w.offset} + i;
        if (at < from || at >= to || (w.changes != nullptr && !(*w.changes)[i])) continue;
        r.after[at - from] = w.bytes[i];
      }
    }
    size_t first = 0, last = r.after.size();
    while (first < last && r.after[first] == r.before[first]) ++first;
    while (last > first && r.after[last - 1] == r.before[last - 1]) --last;
    if (first == last) continue;
    r.offset += static_cast<uint32_t>(first);
    r.before = std::vector<uint8_t>(r.before.begin() + first, r.before.begin() + last);
    r.after = std::vector<uint8_t>(r.after.begin() + first, r.after.begin() + last);
    regions.push_back(std::move(r));
  }
  return true;
}

// The bytes of the FAT and directory track this write-back changes: those
// that differ from the kept copy, or all of them when the kept copy is
// uncertain.
std::vector<bool> system_changes(const MountState& m, const TrackBytes& wanted) {
  const TrackCache& cache = m.track_cache;
  std::vector<bool> changes(cache.system_length, true);
  if (cache.system_copy_uncertain) return changes;
  for (size_t i = 0; i < changes.size(); ++i) changes[i] = wanted[i] != cache.system_copy[i];
  return changes;
}

// The write-back when it must overwrite bytes the disk's durable state still
// needs (data tracks held by hold_data_writes, directory entries that move).
// Every byte it writes is first copied, old and new, into the journal, which
// is made durable; then everything is written in one pass and synced once,
// and the journal removed. A crash at any point leaves either the journal
// unfinished and the DiskFile untouched, or a complete journal that the next
// open rolls back, or the whole write-back.
bool journaled_write_back(MountState& m, const TrackBytes& wanted) {
  TrackCache& cache = m.track_cache;
  if (!diskfile_still_as_mounted(m)) return false;
  std::vector<PlannedWrite> writes;
  for (const HeldTrack& t : cache.held) {
    writes.push_back(
        {track_disk_offset(m, t.head, t.cylinder), t.bytes.data(), t.bytes.size(), nullptr});
  }
  // Data first, so that where a damaged track table lets a data track overlap
  // the FAT and directory track, that track changes only its own bytes.
  std::vector<bool> changes = system_changes(m, wanted);
  writes.push_back({system_track_offset(m), wanted.data(), cache.system_length, &changes});
  Journal journal;
  if (!plan_regions(m, writes, journal.regions)) return false;
  bool whole_system_track = cache.system_copy_uncertain;
  if (!journal.regions.empty()) {
    journal.file_id = m.host->file_id(m.disk_handle);
    journal.disk_length = static_cast<uint64_t>(m.disk_length);
    std::string reason;
    if (!write_journal(*m.host, m.disk_path, journal, reason)) {
      report_failure_reason(*m.out, journal_path(m.disk_path), reason);
      return false;
    }
    for (const JournalRegion& r : journal.regions) {
      if (!write_disk_bytes(m, r.offset, r.after.data(), r.after.size())) return false;
    }
    if (!sync_written_tracks(m)) return false;
    // The write-back is durable, but a journal left behind rolls it back at
    // the next open: the old version then comes back whole, and the
    // write-back has failed.
    if (!remove_journal(*m.host, m.disk_path, reason)) {
      report_failure_reason(*m.out, journal_path(m.disk_path), reason);
      return false;
    }
  }
  if (whole_system_track) cache.system_copy_uncertain = false;
  cache.held.clear();
  cache.hold_writes = false;
  return true;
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
  // The data track goes first (or joins the held ones): where a damaged
  // track table lets it overlap the FAT and directory track, the kept copy
  // takes its bytes, so the track built from that copy below is not stale.
  if (!flush_data_track(m)) return false;
  TrackBytes wanted;
  if (!wanted_system_track(m, wanted)) return false;
  if (cache.hold_writes || entries_move(m, wanted)) {
    if (!journaled_write_back(m, wanted)) return false;
  } else {
    // Everything wanted, but the old chains still allocated.
    TrackBytes united = wanted;
    copy_fat_copies(m, wanted, united, &cache.system_copy);
    // The DiskFile's track with just the new chains added, and the new
    // entries written but for the first byte that brings each to life.
    TrackBytes allocated = cache.system_copy;
    copy_fat_copies(m, united, allocated, nullptr);
    stage_new_entries(m, united, allocated);
    if (!write_and_sync(m, allocated, 0, length) || !write_and_sync(m, united, 0, length) ||
        !write_system_changes(m, wanted.data(), 0, length, false)) {
      return false;
    }
  }

  if (holds_system_track(m)) {
    std::memcpy(cache.buffer.data(), cache.system_copy.data(), length);
    cache.length = static_cast<uint16_t>(length);
    cache.dirty = 0;
  }
  m.fat_dir_modified = 0;
  return true;
}

}  // namespace vfimg
