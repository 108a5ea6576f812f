// DOS wildcard patterns over host file names, the one matcher for the words
// of a command line and for the host search of SAVE and BSAVE.
//
// Matching ignores letter case. The extension is the part after a name's last
// dot; a name without a dot matches as if it ended in one, and the pattern may
// end before that implied dot. '*' matches any run of characters that does not
// cross the dot before the extension, '?' one character other than that dot,
// and [set] one character listed in the set, which may hold ranges such as A-Z.
// A '[' without a closing ']' and characters that are not plain (quoted or
// escaped on a command line) match themselves. A Shift JIS double-byte
// character is one character, neither byte special.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vfimg {

// One character of a name or pattern: one byte, or a Shift JIS double-byte
// character as (first byte << 8) | second byte.
using NameCode = uint16_t;

// A pattern character; only a plain one acts as a wildcard.
struct PatternChar {
  NameCode code;
  bool plain;
};

// Reads the character at text[i] and moves i past it.
NameCode next_name_code(std::string_view text, size_t& i);

// Whether the pattern character is a plain '*', '?' or '['.
bool is_pattern_wildcard(const PatternChar& c);

class NamePattern {
 public:
  // The pattern of these characters.
  explicit NamePattern(const std::vector<PatternChar>& chars);
  // The pattern of `text`, every character plain.
  explicit NamePattern(std::string_view text);

  // Whether `name` (a base name, no folder) matches. The work is bounded by
  // about twice the name's length in items, however long the pattern.
  bool matches(std::string_view name) const;

 private:
  struct Item {
    enum Kind { kLiteral, kAnyRun, kAnyOne, kSet } kind;
    NameCode code = 0;                               // kLiteral
    std::vector<std::pair<NameCode, NameCode>> set;  // kSet: inclusive ranges
  };
  void compile(const std::vector<PatternChar>& chars);
  static bool in_set(const Item& item, NameCode c);
  std::vector<Item> items_;
};

}  // namespace vfimg
