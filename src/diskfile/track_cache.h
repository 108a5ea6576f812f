// Sector access through the one-track cache. The DiskFile is read and written
// in whole tracks only: one seek and one read when another track is needed,
// one seek and one write when a changed track is written back.
// All four operations return true on success and false on failure; they print
// only the messages named below.
#pragma once

#include <cstddef>
#include <cstdint>

#include "diskfile/mount_state.h"

namespace vfimg {

// Reads the track holding `address` into the cache (from the held tracks when
// one of them is this track). Does not look at `dirty`:
// callers flush first. A track whose table entry is 0, or that starts past the
// image's end, has no data: it is cached as an empty track without any read.
// A short read is read on; a track cut off by the DiskFile's end is cached
// as far as it goes. The FAT and directory track is read from the DiskFile
// once per mount and served from a kept copy after that. On a failed seek or
// read the cache is left empty.
bool load_track(MountState& m, SectorAddress address);

// Writes the cached track back if it is dirty; a data track is kept among the
// held tracks instead while hold_data_writes is in force. Prints "Write
// protected\n" and fails on a write-protected image (tested first, even for a
// clean cache).
// Never writes outside the track's own bytes in the image. Of the FAT and
// directory track only the bytes that differ from the DiskFile's are written.
bool flush_track(MountState& m);

// Every write to the DiskFile (flush_track, write_system_changes) is checked
// first: the first one since the run last waited (see distrust_diskfile)
// asks whether m.disk_path still names the open file, and when it names
// another (the file was replaced by rename) the write fails after "Diskfile
// replaced by another program: not written back" on standard error. It then
// reads the FAT and directory track back, and when it or the DiskFile's
// length is not what this mount read or wrote, another program changed the
// file: the write fails after "Diskfile changed by another program: not
// written back". Either way the mount is given up (m.mounted false,
// m.changed_elsewhere set) and nothing more is written until the image is
// mounted again.

// Tells the cache that the run waited (for input, or for a program it
// started), so another program may have written the DiskFile meanwhile: the
// next write-back checks again.
void distrust_diskfile(MountState& m);

// Copies the 256 data bytes of the sector at `address` into `dest`. Fails
// silently for a missing track or record; prints "Illigal sector size ..." for
// a matching sector whose data size is not 256.
bool read_sector(MountState& m, SectorAddress address, uint8_t* dest);

// Copies 256 bytes from `source` over the sector's data in the cache and marks
// the track dirty when that changed its bytes. Prints "Write protected\n" and
// fails, touching nothing, on a write-protected image. A missing record fails
// and leaves the track as it was.
bool write_sector(MountState& m, SectorAddress address, const uint8_t* source);

// Offset of the 256 data bytes of `record` in a raw track of `length` bytes.
// False when no header of the track names the record, or its data is not 256
// bytes long. Prints nothing.
bool sector_data_offset(const uint8_t* track, size_t length, uint8_t record, size_t& offset);

// On a write-protected image prints "Write protected\n" (as a line), notes
// the refusal in m.write_refused and returns true; otherwise returns false.
bool refuse_if_write_protected(MountState& m);

// Writes the bytes [from, to) of `target`, a whole FAT and directory track,
// that differ from the kept copy of what the DiskFile holds there: one write
// from the first differing byte to the last, or none when all are equal. The
// kept copy then holds them. `needs_sync` marks the write as one the next
// sync must cover before anything that relies on it is written. Fails when
// the seek or the write fails; the kept copy is then left as it was but marked
// uncertain, and until a write of the whole track succeeds every call writes
// all of [from, to), since the DiskFile may hold part of the failed write.
bool write_system_changes(MountState& m, const uint8_t* target, size_t from, size_t to,
                          bool needs_sync);

// Offset in the DiskFile of the FAT and directory track.
uint32_t system_track_offset(const MountState& m);

// Offset in the DiskFile of the track (head, cylinder); the image's base for a
// track without data.
uint32_t track_disk_offset(const MountState& m, uint8_t head, uint8_t cylinder);

// Writes `n` bytes at `offset` of the DiskFile, after the other-writer check,
// marking them for the next sync. Every copy of DiskFile bytes the mount keeps
// (kept copy, cached track, held tracks) takes the bytes written where it
// overlaps them. False when the check or the write fails; the kept copy is
// then uncertain where the write overlapped it.
bool write_disk_bytes(MountState& m, uint32_t offset, const uint8_t* bytes, size_t n);

// The other-writer check that every write makes first, made now: false (after
// its message, the mount given up) when another program changed the DiskFile,
// or when the check could not read it.
bool diskfile_still_as_mounted(MountState& m);

// From now until the write-back, changed data tracks are held in memory
// instead of written: the command is about to overwrite sectors that the
// DiskFile's durable directory may still name (clusters freed in this
// write-back). The write-back then writes them under the rollback journal.
void hold_data_writes(MountState& m);

}  // namespace vfimg
