/*
 * Checks the mapping between single stored name bytes and host text, first against code point
 * arithmetic and literal characters, then with input that must pass untouched, and last as a round
 * trip over all 256 byte values.
 */
#include "fs/name_text.h"

#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace vfimg {
namespace {

std::string all_bytes() {
  std::string s;
  for (int b = 0; b < 256; ++b) s.push_back(static_cast<char>(b));
  return s;
}

// The code point of a three-byte UTF-8 sequence.
unsigned decode3(const std::string& s) {
  auto b = [&](size_t i) { return static_cast<unsigned>(static_cast<uint8_t>(s[i])); };
  // Drops the marker bits and joins 4, 6 and 6 payload bits: EF BD A1 gives 0xF000 + 0xF40 + 0x21
  // = U+FF61.
  return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
}

TEST(NameText, KatakanaBytesBecomeHalfwidthCharacters) {
  for (int b = 0xA1; b <= 0xDF; ++b) {
    std::string text =
        stored_to_host(std::string(1, static_cast<char>(b)), NameText::kUtf8Katakana);
    // Fatal, since decode3 reads three bytes without checking the length.
    ASSERT_EQ(text.size(), 3u) << b;
    EXPECT_EQ(static_cast<uint8_t>(text[0]) & 0xF0, 0xE0) << b;
    EXPECT_EQ(decode3(text), 0xFF61u + static_cast<unsigned>(b - 0xA1)) << b;
  }
  // 0xBF and 0xC0 sit on either side of the change of second byte from BD to BE.
  const std::pair<const char*, const char*> known[] = {
      {"\xA1", "｡"}, {"\xB1\xB2\xB3", "ｱｲｳ"}, {"\xBF", "ｿ"},
      {"\xC0", "ﾀ"}, {"\xDF", "ﾟ"},           {"A\xDD.BAS", "Aﾝ.BAS"},
  };
  for (const auto& [stored, text] : known) {
    EXPECT_EQ(stored_to_host(stored, NameText::kUtf8Katakana), text);
    EXPECT_EQ(host_to_stored(text, NameText::kUtf8Katakana), stored);
  }
}

TEST(NameText, OtherBytesAndOtherCharactersPassUnchanged) {
  for (int b = 0; b < 256; ++b) {
    if (b >= 0xA1 && b <= 0xDF) continue;
    std::string one(1, static_cast<char>(b));
    EXPECT_EQ(stored_to_host(one, NameText::kUtf8Katakana), one) << b;
  }
  // In the last row EF BD EF matches nothing, so EF and BD are kept one by one and the scan still
  // finds EF BD B1 after them.
  const std::pair<const char*, const char*> host_to_stored_cases[] = {
      {"\xEF\xBD\xA0", "\xEF\xBD\xA0"},            // U+FF60, just below the katakana
      {"\xEF\xBE\xA0", "\xEF\xBE\xA0"},            // U+FFA0, just above
      {"\xE3\x82\xA2", "\xE3\x82\xA2"},            // full-width katakana A
      {"\xC3\xA9", "\xC3\xA9"},                    // e with acute
      {"AB\xEF\xBD", "AB\xEF\xBD"},                // a sequence cut short at the end
      {"\xB1", "\xB1"},                            // a katakana byte that is no UTF-8 stays
      {"\xEF\xBD\xEF\xBD\xB1x", "\xEF\xBD\xB1x"},  // a broken lead, then a character
  };
  for (const auto& [text, stored] : host_to_stored_cases) {
    std::string got = host_to_stored(text, NameText::kUtf8Katakana);
    EXPECT_EQ(got, stored) << test::hex_dump(std::vector<uint8_t>(got.begin(), got.end()));
  }
}

TEST(NameText, EveryByteRoundTripsAndBytesFormIsIdentity) {
  std::string bytes = all_bytes();
  // A stored 0xEF passes bare, yet cannot start a false match: 0xBD and 0xBE are katakana bytes,
  // themselves written as sequences that start with EF.
  EXPECT_EQ(host_to_stored(stored_to_host(bytes, NameText::kUtf8Katakana), NameText::kUtf8Katakana),
            bytes);
  EXPECT_EQ(stored_to_host(bytes, NameText::kBytes), bytes);
  std::string utf8 = stored_to_host(bytes, NameText::kUtf8Katakana);
  EXPECT_EQ(host_to_stored(utf8, NameText::kBytes), utf8);
}

}  // namespace
}  // namespace vfimg
