// Deleting a file: its entry's first byte becomes 0x00 and its chain is freed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "diskfile/mount_state.h"
#include "fs/fat.h"

namespace vfimg {

// Frees the chain that starts at `start` in chain order, each cluster once:
// every cluster reached becomes 0xFF. The walk ends at a value of 0xC0 or more,
// at a reserved cluster (which stays reserved) and at a link past the disk's
// last cluster (bytes past the disk are left alone). A chain that runs back
// into itself ends where it meets a cluster already freed.
void free_chain(FatTable& fat, const DiskGeometry& g, uint8_t start);

enum class Release {
  kReleased,
  kWriteProtected,  // the entry's bit 0x10 is set: nothing changed
};

// Deletes the entry at `entry_offset` in m.directory_buffer: byte 0 becomes
// 0x00, its chain is freed by free_chain, and fat_dir_modified is set (also
// when no cluster was freed). A write-protected entry stays as it was.
Release release_chain(MountState& m, size_t entry_offset);

}  // namespace vfimg
