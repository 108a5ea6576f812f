// The small parsers of command arguments: hexadecimal and decimal numbers,
// and the upper-casing of command words.
#pragma once

#include <cstdint>

namespace vfimg {

// 0-15 for '0'-'9', 'A'-'F' and 'a'-'f'; 0xFF for any other character.
uint8_t hex_digit_value(char ch);

// Up to two hex digits: d1*16+d2 (8 bits) when the second is a digit, else d1.
// A non-digit first character enters as 0xFF, so "G1" gives 0xF1 and "" 0xFF.
uint8_t parse_hex2(const char* text);

// Up to four hex digits, stopping at the first non-digit after the first; the
// first character is taken without a test, so "" gives 0x00FF.
uint16_t parse_hex4(const char* text);

// The C library's decimal conversion: blanks skipped, optional sign, digits up
// to the first non-digit; 0 without digits. Saturates instead of overflowing.
long parse_decimal(const char* text);

// Upper-cases the letters a-z of a word in place.
void upcase_word(char* word);

}  // namespace vfimg
