/*
 * Pins down the results of the number parsers, above all for short, overlong and malformed words,
 * which give a value and not an error.
 */
#include "base/numbers.h"

#include <gtest/gtest.h>

namespace vfimg {
namespace {

struct HexCase {
  const char* text;
  uint8_t hex2;
  uint16_t hex4;
};

// "G1" starts from 0xFF, and 0xFF * 16 + 1 is 0x0FF1, which parse_hex2 cuts to 0xF1. "12345" shows
// that digits past the second or fourth are ignored.
TEST(HexParsers, MatchTheTableOfExamples) {
  const HexCase cases[] = {
      {"8", 0x08, 0x0008},    {"8Z", 0x08, 0x0008},    {"a5", 0xA5, 0x00A5}, {"A5F", 0xA5, 0x0A5F},
      {"c000", 0xC0, 0xC000}, {"12345", 0x12, 0x1234}, {"G1", 0xF1, 0x0FF1}, {"", 0xFF, 0x00FF},
  };
  for (const HexCase& c : cases) {
    EXPECT_EQ(parse_hex2(c.text), c.hex2) << '"' << c.text << '"';
    EXPECT_EQ(parse_hex4(c.text), c.hex4) << '"' << c.text << '"';
  }
}

TEST(HexParsers, DigitValues) {
  EXPECT_EQ(hex_digit_value('0'), 0);
  EXPECT_EQ(hex_digit_value('9'), 9);
  EXPECT_EQ(hex_digit_value('f'), 15);
  EXPECT_EQ(hex_digit_value('F'), 15);
  EXPECT_EQ(hex_digit_value('g'), 0xFF);
  EXPECT_EQ(hex_digit_value(' '), 0xFF);
  EXPECT_EQ(hex_digit_value('\0'), 0xFF);
}

TEST(DecimalParser, FollowsTheCLibraryRules) {
  EXPECT_EQ(parse_decimal("2:"), 2);
  EXPECT_EQ(parse_decimal("300:"), 300);
  EXPECT_EQ(parse_decimal("A:"), 0);
  EXPECT_EQ(parse_decimal(" \t+12x"), 12);
  EXPECT_EQ(parse_decimal("-3"), -3);
  EXPECT_EQ(parse_decimal(""), 0);
  // Only the sign is checked, because the value reached depends on the width of long.
  EXPECT_GT(parse_decimal("99999999999999999999999999"), 0);  // saturates, no overflow
}

}  // namespace
}  // namespace vfimg
