/*
 * Converts names between NAME.EXT text and the nine padded bytes of an entry, searches the loaded
 * directory and renders entries for listings. Both searches read m.directory_buffer in steps of
 * one entry and give up at the first never-used one, so nothing behind it is found. find_dir_entry
 * serves patterns and can be resumed one entry past its last hit; find_live_entry_named wants the
 * exact bytes and skips deleted entries. The two listing functions share listed_name and so show
 * the same ten columns.
 */
#include "fs/directory.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace vfimg {

PackedName pack_name(const char* text) {
  PackedName out;
  out.fill(' ');
  size_t i = 0;
  size_t taken = 0;
  while (taken < kEntryNameSize) {
    char ch = text[i];
    if (ch == '\0') return out;
    ++i;
    if (ch == '.') break;
    out[taken++] = static_cast<uint8_t>(ch);
  }
  // Six characters fill the name before its dot is seen, so the dot of "ABCDEF.BAS" is skipped
  // here. Without a dot the text runs on into the extension: "ABCDEFGH" leaves G and H there.
  if (taken == kEntryNameSize && text[i] == '.') ++i;
  for (size_t e = 0; e < kEntryExtensionSize && text[i] != '\0'; ++e, ++i) {
    out[kEntryExtensionOffset + e] = static_cast<uint8_t>(text[i]);
  }
  return out;
}

PackedName pack_host_name(const char* text, NameText form) {
  return pack_name(host_to_stored(text, form).c_str());
}

std::string unpack_name(const uint8_t* entry) {
  // Each part is trimmed from its end only, so inner spaces survive to become '_' below: "A B   C
  // " gives "A_B.C".
  size_t name_len = kEntryNameSize;
  while (name_len > 0 && entry[name_len - 1] == ' ') --name_len;
  size_t ext_len = kEntryExtensionSize;
  while (ext_len > 0 && entry[kEntryExtensionOffset + ext_len - 1] == ' ') --ext_len;
  std::string text(reinterpret_cast<const char*>(entry), name_len);
  if (ext_len > 0) {
    text.push_back('.');
    text.append(reinterpret_cast<const char*>(entry + kEntryExtensionOffset), ext_len);
  }
  for (char& ch : text) {
    if (ch == ' ') ch = '_';
  }
  return text;
}

namespace {

bool entry_matches(const uint8_t* entry, const PackedName& pattern) {
  for (size_t i = 0; i < kEntryNameSize; ++i) {
    // A '*' ends only the comparison of the name part. The extension is still compared, so "*"
    // alone, padded with spaces, matches just entries with a blank extension.
    if (pattern[i] == '*') break;
    if (pattern[i] != '?' && pattern[i] != entry[i]) return false;
  }
  for (size_t i = kEntryExtensionOffset; i < kPackedNameSize; ++i) {
    if (pattern[i] == '*') return true;
    if (pattern[i] != '?' && pattern[i] != entry[i]) return false;
  }
  return true;
}

}  // namespace

size_t find_dir_entry(const MountState& m, size_t start, const PackedName& pattern) {
  for (size_t pos = start; pos + kDirEntrySize <= m.directory_bytes; pos += kDirEntrySize) {
    const uint8_t* entry = &m.directory_buffer[pos];
    // Tested before the pattern, because "*.*" would match a never-used entry too.
    if (entry[0] == kEntryNeverUsed) return kNoEntry;
    if (entry_matches(entry, pattern)) return pos;
  }
  return kNoEntry;
}

size_t find_live_entry_named(const MountState& m, const PackedName& name) {
  for (size_t pos = 0; pos + kDirEntrySize <= m.directory_bytes; pos += kDirEntrySize) {
    const uint8_t* entry = &m.directory_buffer[pos];
    if (entry[0] == kEntryNeverUsed) break;
    if (entry[0] != kEntryDeleted && std::memcmp(entry, name.data(), kPackedNameSize) == 0) {
      return pos;
    }
  }
  return kNoEntry;
}

namespace {

// The 10 stored bytes of an entry's listed name.
std::array<uint8_t, 10> listed_name(const uint8_t* entry) {
  std::array<uint8_t, 10> text;
  std::copy(entry, entry + kEntryNameSize, text.begin());
  if (entry[0] == kEntryDeleted) text[0] = '?';
  uint8_t attr = entry[kEntryAttributeOffset];
  // The binary bit wins over the D bit: attribute 0x81 shows '*', 0x80 shows '.'.
  text[6] = (attr & kAttrBinary) ? '*' : (attr & kAttrDBit) ? '.' : ' ';
  std::copy(entry + kEntryExtensionOffset, entry + kPackedNameSize, text.begin() + 7);
  return text;
}

}  // namespace

std::string dir_name_text(const uint8_t* entry, NameText form) {
  std::array<uint8_t, 10> text = listed_name(entry);
  return stored_to_host(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()),
                        form);
}

std::string attribute_letters(uint8_t value) {
  std::string text = "A-------";
  const char letters[] = "DREP111B";
  for (int i = 0; i < 8; ++i) {
    // Bit 0x80 is column 0 and replaces the 'A'; 0x41 gives "AR-----B".
    if (value & (0x80 >> i)) text[i] = letters[i];
  }
  return text;
}

std::string host_file_name(const uint8_t* entry, NameText form) {
  std::string name = unpack_name(entry);
  for (char& ch : name) {
    if (ch == '/' || ch == '\0') ch = '_';
  }
  if (name.empty() || name == "." || name == "..") {
    name.assign(name.empty() ? 1 : name.size(), '_');
  }
  // Converted last, so that the tests above see one byte per stored character.
  return stored_to_host(name, form);
}

void print_dir_name(Output& out, const uint8_t* entry, NameText form) {
  std::array<uint8_t, 10> text = listed_name(entry);
  print_stored(out, text.data(), text.size(), form);
}

}  // namespace vfimg
