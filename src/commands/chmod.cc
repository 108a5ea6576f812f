#include <optional>
#include <string>

#include "base/numbers.h"
#include "commands/file_commands.h"
#include "fs/directory.h"
#include "fs/entry_edit.h"

namespace vfimg {
namespace {

// How a mode word changes an attribute: (old & clear) | set.
struct AttributeChange {
  bool view_only = false;
  uint8_t clear = 0xFF;
  uint8_t set = 0x00;
  uint8_t apply(uint8_t old) const { return static_cast<uint8_t>((old & clear) | set); }
};

uint8_t letter_bit(char letter) {
  switch (letter) {
    case 'B':
      return kAttrBinary;
    case 'P':
      return kAttrWriteProtect;
    case 'E':
      return kAttrReadProtect;
    case 'R':
      return kAttrReadOnly;
    case 'D':
    case 'A':
      return kAttrDBit;
    default:
      return 0;
  }
}

// Reads the mode word; false for a letter-form word with a letter outside
// B, P, E, R, D, A. 'A' names the D bit inverted.
bool parse_mode(const char* word, AttributeChange& change) {
  if (word[0] == '*') {
    change.view_only = true;
    return true;
  }
  if (word[0] != '+' && word[0] != '-') {
    change.clear = 0x00;
    change.set = parse_hex2(word);
    return true;
  }
  bool adding = true;
  for (const char* p = word; *p != '\0'; ++p) {
    char ch = *p;
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    if (ch == '+' || ch == '-') {
      adding = ch == '+';
      continue;
    }
    uint8_t bit = letter_bit(ch);
    if (bit == 0) return false;
    bool setting = ch == 'A' ? !adding : adding;
    if (setting) {
      change.set |= bit;
    } else {
      change.clear &= static_cast<uint8_t>(~bit);
    }
  }
  return true;
}

bool volume_step(MountState& m, const AttributeChange& change) {
  Output& out = *m.out;
  std::optional<uint8_t> value = read_volume_attribute(m);
  if (!value) {
    out.out("Diskfile read error\n");
    return false;
  }
  if (!change.view_only) {
    out.out("Attribute change ");
    value = change.apply(*value);
    if (!write_volume_attribute(m, *value)) {
      out.out("Diskfile write error\n");
      return false;
    }
  }
  out.out("-- volume -- " + attribute_letters(*value) + "\n");
  return true;
}

// Shows or changes every entry the argument matches; false when it matches none.
bool file_step(MountState& m, NameText form, const char* argument, const AttributeChange& change) {
  Output& out = *m.out;
  PackedName pattern = pack_host_name(argument, form);
  bool found = false;
  for (size_t pos = find_dir_entry(m, 0, pattern); pos != kNoEntry;
       pos = find_dir_entry(m, pos + kDirEntrySize, pattern)) {
    const uint8_t* entry = &m.directory_buffer[pos];
    found = true;
    if (!change.view_only) out.out("Attribute change ");
    // The name shows the type mark of the attribute as it was.
    out.out("\"" + dir_name_text(entry, form));
    if (!change.view_only) {
      set_entry_attribute(m, pos, change.apply(entry[kEntryAttributeOffset]));
    }
    out.out("\" " + attribute_letters(entry[kEntryAttributeOffset]) + "\n");
  }
  return found;
}

}  // namespace

int chmod_command(Context& ctx, int argc, char** argv) {
  if (argc < 3) return 0;
  MountState& m = ctx.mount;
  AttributeChange change;
  if (!parse_mode(argv[1], change)) return 0;
  int result = 1;
  for (int k = 2; k < argc; ++k) {
    const char* argument = argv[k];
    bool volume = argument[0] == ':';
    bool also_volume = k == 2 && argument[0] == '*';
    if (volume || also_volume) {
      if (!volume_step(m, change)) return 0;
    }
    // An argument that reached the volume did its work even when no entry
    // matches it as well.
    if (!volume && !file_step(m, ctx.name_text, argument, change) && !also_volume) {
      result = report_not_found(*m.out, argument);
    }
  }
  return result;
}

}  // namespace vfimg
