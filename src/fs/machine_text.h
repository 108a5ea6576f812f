// Text files as the machine keeps them and as the host edits them. The
// machine ends a line with CR LF and a text file with the byte 0x1A; the host
// ends a line with LF and a file where its bytes end. Where the host's text is
// UTF-8, the machine's character set meets it as stored names do
// (name_text.h): bytes 0x00 to 0x7F are ASCII, 0xA1 to 0xDF the half-width
// katakana U+FF61 to U+FF9F. Every other byte (0x80 to 0xA0, 0xE0 to 0xFF:
// graphic characters, and the bytes of Shift JIS pairs) has no Unicode form
// here and stands for itself as the private-use character U+F700 + byte
// (U+F780 to U+F7A0, U+F7E0 to U+F7FF), so that it comes back unchanged.
// Where the host's text is bytes (the C locale), bytes pass unchanged; only
// line ends and the end byte are converted.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "fs/name_text.h"

namespace vfimg {

inline constexpr char kTextEnd = 0x1A;

// The host text of a stored text file: the bytes before the first 0x1A, each
// CR LF turned into LF (a CR alone stays), characters converted as above in
// kUtf8Katakana.
std::string machine_text_to_host(std::string_view stored, NameText form);

// Why host text cannot be stored as machine text: the 1-based line and what
// is wrong there ("U+00E9 has no form in the machine's character set").
struct TextRefusal {
  size_t line = 0;
  std::string what;
};

// The stored form of host text: each LF that does not follow a CR becomes CR
// LF, characters are converted as above in kUtf8Katakana, and 0x1A ends it.
// Refuses, changing nothing in `stored`, a 0x1A inside the text, and in
// kUtf8Katakana a byte that is not UTF-8 and a character the machine's set
// does not hold.
std::optional<TextRefusal> host_text_to_machine(std::string_view text, NameText form,
                                                std::string& stored);

// A stored name or other short machine text as a valid UTF-8 string, as above
// (for JSON, whatever the locale).
std::string machine_bytes_to_utf8(std::string_view stored);

}  // namespace vfimg
