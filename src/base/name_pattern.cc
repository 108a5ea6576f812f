#include "base/name_pattern.h"

#include <algorithm>
#include <optional>

namespace vfimg {
namespace {

bool is_sjis_first(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
bool is_sjis_second(uint8_t b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }

NameCode upper(NameCode c) {
  return c >= 'a' && c <= 'z' ? static_cast<NameCode>(c - 'a' + 'A') : c;
}
NameCode lower(NameCode c) {
  return c >= 'A' && c <= 'Z' ? static_cast<NameCode>(c - 'A' + 'a') : c;
}

std::vector<NameCode> decode(std::string_view text) {
  std::vector<NameCode> codes;
  for (size_t i = 0; i < text.size();) codes.push_back(next_name_code(text, i));
  return codes;
}

using Chars = std::vector<PatternChar>;

bool is_plain(Chars::const_iterator c, NameCode code) { return c->plain && c->code == code; }

}  // namespace

NameCode next_name_code(std::string_view text, size_t& i) {
  uint8_t b = static_cast<uint8_t>(text[i++]);
  if (is_sjis_first(b) && i < text.size() && is_sjis_second(static_cast<uint8_t>(text[i]))) {
    return static_cast<NameCode>(b << 8 | static_cast<uint8_t>(text[i++]));
  }
  return b;
}

bool is_pattern_wildcard(const PatternChar& c) {
  return c.plain && (c.code == '*' || c.code == '?' || c.code == '[');
}

NamePattern::NamePattern(const std::vector<PatternChar>& chars) { compile(chars); }

NamePattern::NamePattern(std::string_view text) {
  Chars chars;
  for (NameCode c : decode(text)) chars.push_back({c, true});
  compile(chars);
}

void NamePattern::compile(const std::vector<PatternChar>& chars) {
  // Reads the set after a '[' into item.set; returns the position after its
  // closing ']', or nullopt when the pattern ends first.
  auto parse_set = [&](Chars::const_iterator from,
                       Item& item) -> std::optional<Chars::const_iterator> {
    for (auto it = from; it != chars.end(); ++it) {
      if (is_plain(it, ']')) return it + 1;
      bool range = chars.end() - it > 2 && is_plain(it + 1, '-') && !is_plain(it + 2, ']');
      item.set.emplace_back(it->code, range ? (it + 2)->code : it->code);
      if (range) it += 2;
    }
    return std::nullopt;
  };
  for (auto it = chars.begin(); it != chars.end();) {
    const PatternChar& c = *it++;
    if (c.plain && c.code == '[') {
      Item set{Item::kSet, 0, {}};
      if (auto after = parse_set(it, set)) {
        items_.push_back(std::move(set));
        it = *after;
        continue;
      }
    }
    Item item{Item::kLiteral, c.code, {}};
    if (c.plain && c.code == '*') item.kind = Item::kAnyRun;
    if (c.plain && c.code == '?') item.kind = Item::kAnyOne;
    bool repeated_run =
        item.kind == Item::kAnyRun && !items_.empty() && items_.back().kind == Item::kAnyRun;
    if (!repeated_run) items_.push_back(std::move(item));
  }
}

bool NamePattern::in_set(const Item& item, NameCode c) {
  return std::any_of(item.set.begin(), item.set.end(), [&](const auto& r) {
    auto in = [&](NameCode x) { return x >= r.first && x <= r.second; };
    return in(c) || in(upper(c)) || in(lower(c));
  });
}

// Tracks every name position the pattern read so far can reach: no
// backtracking, and as runs of '*' are one item and every other item takes a
// character, the work is bounded by the name's length.
bool NamePattern::matches(std::string_view name_text) const {
  std::vector<NameCode> name = decode(name_text);
  auto last_dot = std::find(name.rbegin(), name.rend(), NameCode{'.'});
  bool implied_dot = last_dot == name.rend();
  if (implied_dot) name.push_back('.');
  size_t dot = implied_dot ? name.size() - 1 : static_cast<size_t>(name.rend() - last_dot - 1);

  std::vector<char> reach(name.size() + 1, 0), next(name.size() + 1);
  reach[0] = 1;
  for (const Item& item : items_) {
    std::fill(next.begin(), next.end(), 0);
    for (size_t i = 0; i <= name.size(); ++i) {
      if (item.kind == Item::kAnyRun) {
        next[i] = reach[i] || (i > 0 && next[i - 1] && i - 1 != dot);
        continue;
      }
      if (!reach[i] || i == name.size()) continue;
      NameCode c = name[i];
      bool one = false;
      switch (item.kind) {
        case Item::kLiteral:
          one = upper(c) == upper(item.code);
          break;
        case Item::kAnyOne:
          one = i != dot;
          break;
        case Item::kSet:
          one = in_set(item, c);
          break;
        case Item::kAnyRun:
          break;
      }
      if (one) next[i + 1] = 1;
    }
    reach.swap(next);
    if (std::find(reach.begin(), reach.end(), 1) == reach.end()) return false;
  }
  return reach[name.size()] || (implied_dot && reach[dot]);
}

}  // namespace vfimg
