// Directory entries and file names. An entry is 16 bytes in the directory
// buffer; names are kept in the 9-byte PackedName form (6 name bytes, 3
// extension bytes, space padded), which is also the pattern form with '*'
// and '?'.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "diskfile/mount_state.h"
#include "fs/name_text.h"

namespace vfimg {

// DirEntry layout, 16 bytes.
inline constexpr size_t kDirEntrySize = 16;
inline constexpr size_t kEntryNameOffset = 0;  // 6 bytes; byte 0 is also the state
inline constexpr size_t kEntryNameSize = 6;
inline constexpr size_t kEntryExtensionOffset = 6;  // 3 bytes
inline constexpr size_t kEntryExtensionSize = 3;
inline constexpr size_t kEntryAttributeOffset = 9;      // attribute bits below
inline constexpr size_t kEntryStartClusterOffset = 10;  // 0xC0 or more: no cluster
// Bytes 11 to 15 are not interpreted.

// Entry state by byte 0.
inline constexpr uint8_t kEntryNeverUsed = 0xFF;  // the directory ends here
inline constexpr uint8_t kEntryDeleted = 0x00;

// Attribute bits.
inline constexpr uint8_t kAttrDBit = 0x80;          // letter D; A is this bit cleared
inline constexpr uint8_t kAttrReadOnly = 0x40;      // letter R
inline constexpr uint8_t kAttrReadProtect = 0x20;   // letter E: LOAD refuses the file
inline constexpr uint8_t kAttrWriteProtect = 0x10;  // letter P: the file cannot be freed
inline constexpr uint8_t kAttrBinary = 0x01;        // letter B

inline constexpr size_t kPackedNameSize = 9;
using PackedName = std::array<uint8_t, kPackedNameSize>;

// Packs a name as typed or found on the host ("NAME.EXT") into its 9-byte
// form. Characters are copied unchanged; '*' and '?' stay.
PackedName pack_name(const char* text);

// pack_name of a name or pattern typed or found on the host as text in
// `form`, so a katakana character becomes its one stored byte first.
PackedName pack_host_name(const char* text, NameText form);

// The host file name of an entry: NAME.EXT with trailing spaces of both parts
// dropped, no dot for a blank extension, inner spaces as '_'. At most 10
// characters; other bytes pass through unchanged.
std::string unpack_name(const uint8_t* entry);

// The host file name LOAD and BLOAD write for an entry: unpack_name's text
// with every '/' and NUL byte turned into '_', and a name that would be
// empty, "." or ".." turned into underscores ("_", "_", "__"), so a stored
// name never reaches outside the current folder or names the folder itself.
// The text is in `form`: katakana bytes become UTF-8 characters there.
std::string host_file_name(const uint8_t* entry, NameText form);

// Offset in m.directory_buffer of the first entry at or after `start` that
// matches `pattern`, or kNoEntry. The search ends at the first never-used
// entry (byte 0 0xFF) and at m.directory_bytes. Deleted entries are returned.
inline constexpr size_t kNoEntry = static_cast<size_t>(-1);
size_t find_dir_entry(const MountState& m, size_t start, const PackedName& pattern);

// Whether `name` can be stored in an entry: false when its first byte would
// read as an entry's state (0xFF, the directory's end; 0x00, deleted).
inline bool is_storable_name(const PackedName& name) {
  return name[0] != kEntryNeverUsed && name[0] != kEntryDeleted;
}

// Offset of the live entry whose nine name bytes equal `name` exactly, or
// kNoEntry. Compared byte for byte, so '*' and '?' in `name` are ordinary
// characters here. Deleted entries are passed over.
size_t find_live_entry_named(const MountState& m, const PackedName& name);

// The 10-column name of an entry as host text in `form`: '?' for the first
// byte of a deleted entry, the type mark ('*' binary, '.' D bit, else space)
// between name and extension.
std::string dir_name_text(const uint8_t* entry, NameText form);

// An attribute byte as eight letters: 'D' or 'A' for 0x80, then 'R', 'E',
// 'P', '1', '1', '1', 'B' for 0x40 down to 0x01, each '-' when its bit is
// clear.
std::string attribute_letters(uint8_t value);

// Writes the 10-column name of an entry to the result stream of `out`, as
// dir_name_text gives it; each byte still takes one column.
void print_dir_name(Output& out, const uint8_t* entry, NameText form);

}  // namespace vfimg
