#include "fs/name_text.h"

namespace vfimg {
namespace {

constexpr uint8_t kFirstKatakana = 0xA1;
constexpr uint8_t kLastKatakana = 0xDF;

// U+FF61 to U+FF9F encode as EF BD A1..BF and EF BE 80..9F: the last byte is
// the katakana byte itself for 0xA1-0xBF and that byte less 0x40 for
// 0xC0-0xDF.
constexpr uint8_t kLead = 0xEF;
constexpr uint8_t kSecondLow = 0xBD;   // U+FF40 to U+FF7F
constexpr uint8_t kSecondHigh = 0xBE;  // U+FF80 to U+FFBF
constexpr uint8_t kHighShift = 0x40;

bool is_katakana(uint8_t b) { return b >= kFirstKatakana && b <= kLastKatakana; }

// The katakana byte whose UTF-8 form starts at `p` (three bytes readable), or 0.
uint8_t katakana_at(const uint8_t* p) {
  if (p[0] != kLead) return 0;
  if (p[1] == kSecondLow && p[2] >= kFirstKatakana && p[2] <= 0xBF) return p[2];
  if (p[1] == kSecondHigh && p[2] >= 0x80 && p[2] <= kLastKatakana - kHighShift) {
    return static_cast<uint8_t>(p[2] + kHighShift);
  }
  return 0;
}

}  // namespace

std::string stored_to_host(std::string_view stored, NameText form) {
  if (form == NameText::kBytes) return std::string(stored);
  std::string text;
  text.reserve(stored.size() * 3);
  for (char ch : stored) {
    uint8_t b = static_cast<uint8_t>(ch);
    if (!is_katakana(b)) {
      text.push_back(ch);
    } else if (b < 0xC0) {
      text += {static_cast<char>(kLead), static_cast<char>(kSecondLow), ch};
    } else {
      text += {static_cast<char>(kLead), static_cast<char>(kSecondHigh),
               static_cast<char>(b - kHighShift)};
    }
  }
  return text;
}

std::string host_to_stored(std::string_view text, NameText form) {
  if (form == NameText::kBytes) return std::string(text);
  std::string stored;
  stored.reserve(text.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  for (size_t i = 0; i < text.size(); ++i) {
    uint8_t katakana = i + 2 < text.size() ? katakana_at(bytes + i) : 0;
    if (katakana != 0) {
      stored.push_back(static_cast<char>(katakana));
      i += 2;
    } else {
      stored.push_back(text[i]);
    }
  }
  return stored;
}

void print_stored(Output& out, const uint8_t* stored, size_t n, NameText form) {
  out.out(stored_to_host(std::string_view(reinterpret_cast<const char*>(stored), n), form));
}

}  // namespace vfimg
