// Storing a file in the mounted image: the slot it goes to, the clusters it
// takes, the order in which the DiskFile learns of it, and the undo when its
// data cannot all be stored. Nothing here prints; every outcome is a
// StoreResult, which the caller turns into its own message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "diskfile/mount_state.h"
#include "fs/directory.h"

namespace vfimg {

inline constexpr size_t kBinaryHeaderSize = 4;      // start and end address
inline constexpr uint64_t kLargestBinary = 0xFFFF;  // the most a binary header can count

enum class StoreResult {
  kOk,              // stored; from find_store_slot: a slot is ready
  kBadName,         // the name's first byte is 0xFF or 0x00, an entry's state
  kExists,          // a live file has the name and replacing was not allowed
  kWriteProtected,  // the live file of the name is write-protected
  kDirectoryFull,   // no deleted or never-used slot for a new file
  kTooLargeBinary,  // a file with a binary header of more than 0xFFFF bytes
  kDiskFull,        // not enough clusters, counted first or found while storing
  kOverrun,         // a cluster or sector off the disk
  kInputError,      // the source gave fewer bytes than its length, or failed
  kWriteError,      // a sector write or a write-back failed
};

// Where a file of one name goes: the slot it is written into, and the live
// entry of that name it replaces (the same slot), or kNoEntry for both.
struct StoreSlot {
  size_t slot = kNoEntry;
  size_t replaced = kNoEntry;
};

// Finds the slot for `name` (kBadName, before anything else, for a name that
// is_storable_name refuses): the live entry of exactly that name (kExists
// when `replace` is false, kWriteProtected when its bit 0x10 is set), or else
// the first deleted or never-used slot (kDirectoryFull when there is none).
// Changes nothing.
StoreResult find_store_slot(const MountState& m, const PackedName& name, bool replace,
                            StoreSlot& slot);

// What is stored: the name, the attribute byte (the binary bit is added when
// there is a header), and with `binary_header` the 4-byte header of
// `start_address` and start + length in front of the data.
struct StoreRequest {
  PackedName name{};
  uint8_t attribute = 0;
  bool binary_header = false;
  uint16_t start_address = 0;
  uint64_t length = 0;  // the data bytes the source holds
};

// The data of a file being stored, handed out in the amounts asked for.
class StoreSource {
 public:
  virtual ~StoreSource() = default;
  // Copies up to n bytes to dest and returns how many; fewer only at the end
  // of the data or after a failure.
  virtual size_t take(uint8_t* dest, size_t n) = 0;
  // A read of the data failed.
  virtual bool failed() const = 0;
};

// The data held in memory.
class BufferSource final : public StoreSource {
 public:
  explicit BufferSource(const std::vector<uint8_t>& data) : data_(data) {}
  size_t take(uint8_t* dest, size_t n) override;
  bool failed() const override { return false; }

 private:
  const std::vector<uint8_t>& data_;
  size_t pos_ = 0;
};

// Stores the file into `slot` (from find_store_slot), freeing the chain of
// the file it replaces. Checks come first and change nothing: the whole
// clusters of the data against the free ones (kDiskFull), then a header's
// size limit (kTooLargeBinary), then the clusters of the stored form, all
// counted in the FAT in memory. Data goes into the lowest clusters free both
// in memory and in the FAT on the disk (0xF0 on the cluster being filled,
// links as they are taken, 0xC0 + n on the last); clusters freed in this
// write-back (the replaced file's, or those of files deleted since the disk's
// FAT was written) come last, and once one of them is taken the data tracks
// are held for the journaled write-back (hold_data_writes). An empty file
// gets start cluster 0xFF. A file whose
// data cannot all be stored is undone: while no sector of the replaced file
// was overwritten everything goes back as it was, that file included;
// otherwise the new chain is freed, the entry deleted, and the replaced file
// stays deleted. Sets fat_dir_modified when stored.
StoreResult store_file(MountState& m, const StoreSlot& slot, const StoreRequest& request,
                       StoreSource& in);

}  // namespace vfimg
