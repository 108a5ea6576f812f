// The ordered write-back of a mount's FAT, directory and data tracks.
//
// The DiskFile is never left in a state where a directory entry or a FAT link
// points at data that is not written yet, or at clusters another file now
// uses: the write-back goes in steps, each made durable before the next one
// relies on it.
//   1. The dirty data track, and the FAT copies with every new chain added
//      while the old chains are still allocated (a cluster is marked in use
//      when either the new or the old FAT uses it). Until the directory names
//      the new chains they are only lost clusters. A deleted or never-used
//      entry that gets a file also gets all but its first byte here: only
//      the first byte of such an entry is read. Synced.
//   2. The directory sectors, the ID sector and any other changed sector of
//      the FAT and directory track; a new entry now only needs its first
//      byte. Both old and new chains are allocated, so every entry, old or
//      new, reads whole. Synced.
//   3. The FAT copies with the old chains freed. Not synced: the durable
//      directory names none of these clusters any more, so losing this step
//      leaves only lost clusters, and reusing them is safe at once.
// Each step writes only the bytes it changes, in one write from the first
// changed byte to the last; a step with nothing to change writes and syncs
// nothing.
//
// No order of writes keeps the old version of a file whose own clusters its
// new version reuses, nor entries that move to other slots (CLEAN's
// compaction). Such a write-back (data tracks held by hold_data_writes, or
// entries that move) goes under the rollback journal (diskfile/journal.h)
// instead: the old and new bytes of everything it writes go into the journal,
// which is synced with its folder; then the data tracks and the FAT and
// directory track are written, once each, and synced, and the journal is
// removed. Three syncs in all. A crash before the journal is durable leaves
// the DiskFile untouched; after it, the next open rolls the write-back back.
#pragma once

#include <array>

#include "diskfile/mount_state.h"

namespace vfimg {

// Writes the mount's changes back in the ordered steps above, or under the
// journal (whose file lies beside m.disk_path): the FatTable to
// every FAT copy and the DirectoryBuffer to the directory sectors when
// fat_dir_modified is set, every other change to the FAT and directory track
// held in the cache, and the dirty data track. Clears fat_dir_modified and
// leaves the cache clean; the image stays mounted. Prints "Write protected\n"
// and fails, writing nothing, on a write-protected image. Fails when a write
// or sync fails, leaving fat_dir_modified and the cache as they were; what was
// written by then is one of the states above. A journal that cannot be
// written fails it with the host's reason on standard error, before any byte
// of the DiskFile is written.
bool write_back(MountState& m);

// Syncs the DiskFile when a write since the last sync needs it; true when
// nothing needed a sync.
bool sync_written_tracks(MountState& m);

// FAT copy 1 as the DiskFile holds it (the kept copy of its track): a cluster
// freed in memory but still allocated here may be named by the directory on
// the disk, and gets new data only under hold_data_writes.
std::array<uint8_t, kFatTableSize> fat_on_disk(const MountState& m);

// Whether a cluster 0 to the last one is free in memory but still allocated
// in the FAT on the disk, whose directory may still name it: such a cluster
// gets new data only under hold_data_writes.
bool frees_not_written(const MountState& m);

}  // namespace vfimg
