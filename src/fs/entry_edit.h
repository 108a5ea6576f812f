// The small edits of the mounted image: a new name or attribute for an
// entry (NAME, CHMOD) and the volume attribute in the ID sector. Nothing here
// prints.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "diskfile/mount_state.h"
#include "fs/directory.h"

namespace vfimg {

enum class Rename {
  kRenamed,
  kExists,   // another live entry has the name: two of one name could not be told apart
  kBadName,  // is_storable_name refuses it: its first byte reads as an entry's state
};

// Gives the entry at `entry_offset` the 9 name bytes of `name`; attribute,
// start cluster and bytes 11 to 15 stay. Sets fat_dir_modified. Changes
// nothing for kExists and kBadName (tested first).
Rename rename_entry(MountState& m, size_t entry_offset, const PackedName& name);

// Sets the attribute byte of the entry at `entry_offset` and fat_dir_modified
// (also when the value does not change).
void set_entry_attribute(MountState& m, size_t entry_offset, uint8_t attribute);

// Byte 0 of the ID sector, read into m.sector_buffer; nullopt when the
// sector cannot be read.
std::optional<uint8_t> read_volume_attribute(MountState& m);

// Reads the ID sector into m.sector_buffer, sets its byte 0 and writes the
// 256 bytes back through write_sector (the cache marks the track dirty; the
// modified flag is not touched). False when the read or the write fails.
bool write_volume_attribute(MountState& m, uint8_t attribute);

}  // namespace vfimg
