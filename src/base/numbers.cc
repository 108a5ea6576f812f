/*
 * Turns argument text into numbers without reporting errors: a bad digit becomes 0xFF or ends the
 * number, and both hex parsers build on the single digit reader.
 */
#include "base/numbers.h"

#include <climits>

namespace vfimg {

uint8_t hex_digit_value(char ch) {
  if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  if (ch >= '0' && ch <= '9') return static_cast<uint8_t>(ch - '0');
  if (ch >= 'A' && ch <= 'F') return static_cast<uint8_t>(ch - 'A' + 10);
  return 0xFF;
}

uint8_t parse_hex2(const char* text) {
  uint8_t d1 = hex_digit_value(text[0]);
  // An empty word has no second character to read, so text[1] is left alone.
  uint8_t d2 = text[0] == '\0' ? 0xFF : hex_digit_value(text[1]);
  if (d2 == 0xFF) return d1;
  return static_cast<uint8_t>(d1 * 16 + d2);
}

uint16_t parse_hex4(const char* text) {
  uint16_t value = hex_digit_value(text[0]);
  if (text[0] == '\0') return value;
  for (int i = 1; i < 4 && text[i] != '\0'; ++i) {
    uint8_t d = hex_digit_value(text[i]);
    if (d == 0xFF) break;
    value = static_cast<uint16_t>(value * 16 + d);
  }
  return value;
}

long parse_decimal(const char* text) {
  while (*text == ' ' || *text == '\t') ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  long value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    // Below LONG_MAX / 10, value * 10 + 9 still fits in a long. Once value reaches that bound
    // further digits are passed over, so the negation below cannot overflow either.
    if (value < LONG_MAX / 10) value = value * 10 + (*text - '0');
  }
  return negative ? -value : value;
}

void upcase_word(char* word) {
  for (; *word != '\0'; ++word) {
    if (*word >= 'a' && *word <= 'z') *word = static_cast<char>(*word - 'a' + 'A');
  }
}

}  // namespace vfimg
