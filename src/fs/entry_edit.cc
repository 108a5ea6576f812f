/*
 * Changes entries in the loaded directory buffer, where fat_dir_modified records the change, and
 * the volume attribute through a read and write of the ID sector.
 */
#include "fs/entry_edit.h"

#include <cstring>

#include "diskfile/track_cache.h"

namespace vfimg {

Rename rename_entry(MountState& m, size_t entry_offset, const PackedName& name) {
  if (!is_storable_name(name)) return Rename::kBadName;
  size_t taken = find_live_entry_named(m, name);
  // An entry may be given the name it already has; only a different live entry blocks it.
  if (taken != kNoEntry && taken != entry_offset) return Rename::kExists;
  std::memcpy(&m.directory_buffer[entry_offset], name.data(), kPackedNameSize);
  m.fat_dir_modified = 1;
  return Rename::kRenamed;
}

void set_entry_attribute(MountState& m, size_t entry_offset, uint8_t attribute) {
  m.directory_buffer[entry_offset + kEntryAttributeOffset] = attribute;
  m.fat_dir_modified = 1;
}

std::optional<uint8_t> read_volume_attribute(MountState& m) {
  if (!read_sector(m, m.geometry->id_start, m.sector_buffer.data())) return std::nullopt;
  return m.sector_buffer[0];
}

bool write_volume_attribute(MountState& m, uint8_t attribute) {
  // The read fills the buffer first, so the write puts the sector's other 255 bytes back
  // unchanged.
  if (!read_volume_attribute(m)) return false;
  m.sector_buffer[0] = attribute;
  return write_sector(m, m.geometry->id_start, m.sector_buffer.data());
}

}  // namespace vfimg
