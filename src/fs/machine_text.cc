/*
 * Converts text between the machine's bytes and the host's, one character at a time, with line
 * ends and the end byte handled around the character step. Both directions rest on the same two
 * base constants, so a byte turned into a character comes back as the same byte. Going to the
 * machine can fail, and then the caller gets the line and reason; going to the host cannot,
 * because each byte value has a character.
 */
#include "fs/machine_text.h"

#include <cstdint>
#include <cstdio>

namespace vfimg {
namespace {

constexpr char32_t kKatakanaBase = 0xFF61 - 0xA1;  // U+FF61 is byte 0xA1
constexpr char32_t kEscapeBase = 0xF700;           // U+F700 + byte for bytes without a form

bool is_katakana_byte(uint8_t b) { return b >= 0xA1 && b <= 0xDF; }
bool is_escaped_byte(uint8_t b) { return b >= 0x80 && !is_katakana_byte(b); }

// The lead byte carries the top bits and each following byte six more: U+FF71, the character of
// byte 0xB1, becomes EF BD B1.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// The character of one machine byte, in UTF-8.
void append_machine_char(std::string& out, uint8_t b) {
  if (b < 0x80) {
    out.push_back(static_cast<char>(b));
  } else if (is_katakana_byte(b)) {
    append_utf8(out, kKatakanaBase + b);
  } else {
    append_utf8(out, kEscapeBase + b);
  }
}

// The machine byte of a character, or -1 when the machine's set has none.
int machine_byte_of(char32_t c) {
  if (c < 0x80) return static_cast<int>(c);
  if (c >= kKatakanaBase + 0xA1 && c <= kKatakanaBase + 0xDF) {
    return static_cast<int>(c - kKatakanaBase);
  }
  // The second test keeps the mapping one to one: U+F7B1 is refused because byte 0xB1 already has
  // its katakana character.
  if (c >= kEscapeBase + 0x80 && c <= kEscapeBase + 0xFF &&
      is_escaped_byte(static_cast<uint8_t>(c - kEscapeBase))) {
    return static_cast<int>(c - kEscapeBase);
  }
  return -1;
}

// Decodes the UTF-8 sequence at text[i]; returns its length and stores the
// character, or returns 0 for a byte that does not start a well-formed one
// (overlong forms and surrogates included).
size_t decode_utf8(std::string_view text, size_t i, char32_t& c) {
  uint8_t b = static_cast<uint8_t>(text[i]);
  // Lead bytes 0xC0 and 0xC1 could only start overlong forms, and those above 0xF4 lie past
  // U+10FFFF, so they get length 0, as do stray continuation bytes.
  size_t length = b < 0x80                 ? 1
                  : b >= 0xC2 && b <= 0xDF ? 2
                  : b >= 0xE0 && b <= 0xEF ? 3
                  : b >= 0xF0 && b <= 0xF4 ? 4
                                           : 0;
  if (length == 0 || i + length > text.size()) return 0;
  // The shift leaves the lead byte's payload bits: 0x1F for length 2, 0x0F for 3 and 0x07 for 4.
  c = length == 1 ? b : b & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) {
    uint8_t next = static_cast<uint8_t>(text[i + k]);
    if ((next & 0xC0) != 0x80) return 0;
    c = (c << 6) | (next & 0x3F);
  }
  // Indexed by length: E0 80 80 decodes to 0, below the 0x800 that needs three bytes, and is
  // refused as overlong.
  static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kSmallest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  return length;
}

std::string hex_text(const char* format, unsigned value) {
  char text[96];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

std::string machine_text_to_host(std::string_view stored, NameText form) {
  std::string text;
  text.reserve(stored.size());
  for (size_t i = 0; i < stored.size() && stored[i] != kTextEnd; ++i) {
    // Drops just the CR directly before an LF, so CR CR LF becomes CR LF.
    if (stored[i] == '\r' && i + 1 < stored.size() && stored[i + 1] == '\n') continue;
    uint8_t b = static_cast<uint8_t>(stored[i]);
    if (form == NameText::kBytes) {
      text.push_back(static_cast<char>(b));
    } else {
      append_machine_char(text, b);
    }
  }
  return text;
}

std::optional<TextRefusal> host_text_to_machine(std::string_view text, NameText form,
                                                std::string& stored) {
  // The result is built apart and moved into `stored` at the end, so a refusal halfway leaves the
  // caller's string as it was.
  std::string out;
  // Room for one added CR per 16 bytes and the end byte; with shorter lines the string simply
  // grows.
  out.reserve(text.size() + text.size() / 16 + 1);
  size_t line = 1;
  for (size_t i = 0; i < text.size();) {
    char32_t c = static_cast<uint8_t>(text[i]);
    size_t length = 1;
    if (form == NameText::kUtf8Katakana) {
      length = decode_utf8(text, i, c);
      if (length == 0) {
        return TextRefusal{line,
                           hex_text("byte 0x%02X is not UTF-8", static_cast<uint8_t>(text[i]))};
      }
    }
    // In byte form the value is 0 to 255, so the refusal below can occur only for UTF-8 text.
    int b = form == NameText::kBytes ? static_cast<int>(c) : machine_byte_of(c);
    if (b < 0) {
      return TextRefusal{line, hex_text("U+%04X has no form in the machine's character set",
                                        static_cast<unsigned>(c))};
    }
    if (b == kTextEnd) return TextRefusal{line, "the byte 0x1A would end the file there"};
    if (b == '\n') {
      // Looking at the last byte written leaves an existing CR LF alone, while "a", LF, "b" is
      // stored as 61 0D 0A 62 1A.
      if (out.empty() || out.back() != '\r') out.push_back('\r');
      // Counted after the checks, so a refusal names the line that holds the character.
      ++line;
    }
    out.push_back(static_cast<char>(b));
    i += length;
  }
  out.push_back(kTextEnd);
  stored = std::move(out);
  return std::nullopt;
}

std::string machine_bytes_to_utf8(std::string_view stored) {
  std::string text;
  // Line ends and 0x1A get no special treatment here: the whole input is converted.
  for (char ch : stored) append_machine_char(text, static_cast<uint8_t>(ch));
  return text;
}

}  // namespace vfimg
