#include "fs/store.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cstring>

#include "diskfile/track_cache.h"
#include "fs/fat.h"
#include "fs/release.h"
#include "fs/write_back.h"

namespace vfimg {
namespace {

// The first deleted or never-used slot, or kNoEntry.
size_t find_free_slot(const MountState& m) {
  for (size_t pos = 0; pos + kDirEntrySize <= m.directory_bytes; pos += kDirEntrySize) {
    uint8_t state = m.directory_buffer[pos];
    if (state == kEntryDeleted || state == kEntryNeverUsed) return pos;
  }
  return kNoEntry;
}

// Clusters the stored form of `length` bytes takes.
uint64_t clusters_needed(uint64_t length, bool binary, const DiskGeometry& g) {
  if (length == 0) return 0;
  uint64_t stored = length + (binary ? kBinaryHeaderSize : 0);
  uint64_t sectors = (stored + kSectorSize - 1) / kSectorSize;
  return (sectors + g.sectors_per_cluster - 1) / g.sectors_per_cluster;
}

// Finds the lowest cluster free in memory, preferring one that is free in the
// FAT on the disk too: a cluster freed in this write-back may still be named
// by the disk's directory, so it is taken only when no other is left, and
// then the writes are held for the journaled write-back. False when no
// cluster is free in memory. Only clusters 0 to the last one are taken: free
// marks past the disk's end describe no sectors.
bool take_free_cluster(MountState& m, const FatTable& on_disk, uint8_t& cluster) {
  uint8_t last = last_cluster(*m.geometry);
  for (bool freed_here : {false, true}) {
    for (unsigned c = 0; c <= last; ++c) {
      if (m.fat_table[c] != kFatFree || (on_disk[c] != kFatFree) != freed_here) continue;
      if (freed_here) hold_data_writes(m);
      cluster = static_cast<uint8_t>(c);
      return true;
    }
  }
  return false;
}

// One file being stored into its directory slot.
struct NewFile {
  size_t slot;
  uint64_t length;
  bool binary;
  uint16_t start_address;
  std::bitset<256> replaced_clusters;  // clusters of the file this one replaces
  std::bitset<256> taken;              // clusters taken for this file so far
  bool replaced_overwritten = false;   // a sector of the replaced file got new data
};

// Writes the data into the lowest free clusters, 0xF0 on the cluster being
// filled, links as they are taken and 0xC0 + n on the last.
StoreResult store_data(MountState& m, StoreSource& in, NewFile& f, const FatTable& on_disk) {
  const DiskGeometry& g = *m.geometry;
  uint8_t* entry = &m.directory_buffer[f.slot];
  uint8_t* sector = m.sector_buffer.data();
  int64_t remaining = static_cast<int64_t>(f.length);
  bool header_pending = f.binary;
  bool have_previous = false;
  uint8_t previous = 0;
  while (remaining > 0) {
    uint8_t cluster;
    if (!take_free_cluster(m, on_disk, cluster)) return StoreResult::kDiskFull;
    if (have_previous) {
      m.fat_table[previous] = cluster;
    } else {
      entry[kEntryStartClusterOffset] = cluster;
    }
    m.fat_table[cluster] = kFatTransient;
    f.taken.set(cluster);
    SectorAddress address;
    if (!cluster_to_sector(g, cluster, &address)) return StoreResult::kOverrun;
    for (unsigned s = 0; s < g.sectors_per_cluster; ++s, ++address.record) {
      if (!next_sector(g, address)) return StoreResult::kOverrun;
      std::memset(sector, 0, kSectorSize);
      size_t got;
      if (header_pending) {
        put_le16(sector, f.start_address);
        put_le16(sector + 2, static_cast<uint16_t>(f.start_address + f.length));
        got = in.take(sector + kBinaryHeaderSize, kSectorSize - kBinaryHeaderSize);
        remaining -= kSectorSize - kBinaryHeaderSize;
        header_pending = false;
      } else {
        got = in.take(sector, kSectorSize);
        remaining -= kSectorSize;
      }
      if (got == 0 || in.failed()) return StoreResult::kInputError;
      if (!write_sector(m, address, sector)) return StoreResult::kWriteError;
      if (f.replaced_clusters[cluster]) f.replaced_overwritten = true;
      if (remaining <= 0) {
        m.fat_table[cluster] = static_cast<uint8_t>(kFatEndMark + s + 1);
        break;
      }
    }
    previous = cluster;
    have_previous = true;
  }
  return StoreResult::kOk;
}

// The FAT, the slot and the modified flag as they were before a file was
// stored, to put back when storing it fails.
struct SavedState {
  FatTable fat;
  std::array<uint8_t, kDirEntrySize> slot;
  uint16_t fat_dir_modified;
};

SavedState save_state(const MountState& m, size_t slot) {
  SavedState s{m.fat_table, {}, m.fat_dir_modified};
  std::memcpy(s.slot.data(), &m.directory_buffer[slot], kDirEntrySize);
  return s;
}

void restore_state(MountState& m, size_t slot, const SavedState& before) {
  m.fat_table = before.fat;
  std::memcpy(&m.directory_buffer[slot], before.slot.data(), kDirEntrySize);
  m.fat_dir_modified = before.fat_dir_modified;
}

// Undoes a file whose data could not all be stored. While no sector of the
// file it replaced has been overwritten, everything goes back as it was, the
// replaced file included; otherwise the new chain is freed and the entry
// deleted, and the replaced file stays deleted.
void undo_new_file(MountState& m, const NewFile& f, const SavedState& before) {
  if (!f.replaced_overwritten) {
    restore_state(m, f.slot, before);
    return;
  }
  for (unsigned c = 0; c < f.taken.size(); ++c) {
    if (f.taken[c]) m.fat_table[c] = kFatFree;
  }
  m.directory_buffer[f.slot] = kEntryDeleted;
  m.fat_dir_modified = 1;
}

// The counted checks, made on the FAT as it will be once the replaced file is
// freed.
StoreResult check_space(const MountState& m, const FatTable& after_release, const StoreRequest& r) {
  const DiskGeometry& g = *m.geometry;
  uint64_t free_clusters = count_free_clusters(after_release, g);
  uint64_t cluster_bytes = uint64_t{g.sectors_per_cluster} * kSectorSize;
  // The whole-cluster check comes first so that a file that could never fit
  // is reported as full before the header's size limit is looked at.
  bool fits = free_clusters >= r.length / cluster_bytes;
  if (fits && r.binary_header && r.length > kLargestBinary) return StoreResult::kTooLargeBinary;
  if (!fits || free_clusters < clusters_needed(r.length, r.binary_header, g)) {
    return StoreResult::kDiskFull;
  }
  return StoreResult::kOk;
}

}  // namespace

size_t BufferSource::take(uint8_t* dest, size_t n) {
  size_t part = std::min(n, data_.size() - pos_);
  std::memcpy(dest, data_.data() + pos_, part);
  pos_ += part;
  return part;
}

StoreResult find_store_slot(const MountState& m, const PackedName& name, bool replace,
                            StoreSlot& slot) {
  slot = {};
  if (!is_storable_name(name)) return StoreResult::kBadName;
  size_t old = find_live_entry_named(m, name);
  if (old != kNoEntry) {
    if (!replace) return StoreResult::kExists;
    if (m.directory_buffer[old + kEntryAttributeOffset] & kAttrWriteProtect) {
      return StoreResult::kWriteProtected;
    }
    slot = {old, old};
    return StoreResult::kOk;
  }
  size_t free_slot = find_free_slot(m);
  if (free_slot == kNoEntry) return StoreResult::kDirectoryFull;
  slot.slot = free_slot;
  return StoreResult::kOk;
}

StoreResult store_file(MountState& m, const StoreSlot& target, const StoreRequest& r,
                       StoreSource& in) {
  const DiskGeometry& g = *m.geometry;
  const size_t slot = target.slot;
  const size_t old = target.replaced;
  FatTable after_release = m.fat_table;
  if (old != kNoEntry) {
    free_chain(after_release, g, m.directory_buffer[old + kEntryStartClusterOffset]);
  }
  if (StoreResult checked = check_space(m, after_release, r); checked != StoreResult::kOk) {
    return checked;
  }

  NewFile f{slot, r.length, r.binary_header, r.start_address, {}, {}, false};
  for (unsigned c = 0; c < kFatTableSize; ++c) {
    if (after_release[c] == kFatFree && m.fat_table[c] != kFatFree) f.replaced_clusters.set(c);
  }
  SavedState before = save_state(m, slot);
  if (old != kNoEntry) release_chain(m, old);
  const FatTable on_disk = fat_on_disk(m);
  uint8_t* entry = &m.directory_buffer[slot];
  std::memcpy(entry, r.name.data(), kPackedNameSize);
  entry[kEntryAttributeOffset] =
      static_cast<uint8_t>(r.attribute | (r.binary_header ? kAttrBinary : 0));
  // An empty file owns no cluster; 0xFF says so whatever the slot held.
  if (r.length == 0) entry[kEntryStartClusterOffset] = kFatFree;

  StoreResult result = store_data(m, in, f, on_disk);
  if (result != StoreResult::kOk) {
    undo_new_file(m, f, before);
    return result;
  }
  m.fat_dir_modified = 1;
  return StoreResult::kOk;
}

}  // namespace vfimg
