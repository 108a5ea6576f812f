#include "frontend/command_line.h"

#include <algorithm>
#include <cstdint>
#include <new>

namespace vfimg {
namespace {

// One character of a word: one byte, or a Shift JIS double-byte character as
// (first byte << 8) | second byte.
using Code = uint16_t;

struct WordChar {
  Code code;
  bool plain;  // neither quoted nor escaped: may act as a wildcard
};
using Word = std::vector<WordChar>;

bool is_sjis_first(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
bool is_sjis_second(uint8_t b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }

// Reads the character at text[i] and moves i past it.
Code next_code(std::string_view text, size_t& i) {
  uint8_t b = static_cast<uint8_t>(text[i++]);
  if (is_sjis_first(b) && i < text.size() && is_sjis_second(static_cast<uint8_t>(text[i]))) {
    return static_cast<Code>(b << 8 | static_cast<uint8_t>(text[i++]));
  }
  return b;
}

std::vector<Code> decode(std::string_view text) {
  std::vector<Code> codes;
  for (size_t i = 0; i < text.size();) codes.push_back(next_code(text, i));
  return codes;
}

void append_code(std::string& out, Code c) {
  if (c > 0xFF) out.push_back(static_cast<char>(c >> 8));
  out.push_back(static_cast<char>(c & 0xFF));
}

std::string text_of(Word::const_iterator from, Word::const_iterator to) {
  std::string out;
  for (auto it = from; it != to; ++it) append_code(out, it->code);
  return out;
}

bool is_blank(Code c) { return c == ' ' || c == '\t'; }
bool is_quote(Code c) { return c == '"' || c == '\'' || c == '`'; }
bool is_wildcard(const WordChar& c) {
  return c.plain && (c.code == '*' || c.code == '?' || c.code == '[');
}

Code upper(Code c) { return c >= 'a' && c <= 'z' ? static_cast<Code>(c - 'a' + 'A') : c; }
Code lower(Code c) { return c >= 'A' && c <= 'Z' ? static_cast<Code>(c - 'A' + 'a') : c; }

// Splits the line into words, still marked which characters are plain.
std::optional<SplitError> split_words(std::string_view raw, std::vector<Word>& words) {
  Word word;
  bool in_word = false;
  Code quote = 0;  // the open quote, 0 outside quotes
  for (size_t i = 0; i < raw.size();) {
    Code c = next_code(raw, i);
    if (quote == '\'') {
      if (c == quote)
        quote = 0;
      else
        word.push_back({c, false});
      continue;
    }
    if (c == '^') {
      if (i == raw.size()) return SplitError::kIllegalEscape;
      Code e = next_code(raw, i);
      word.push_back({e == 'n' ? Code{'\n'} : e == 't' ? Code{'\t'} : e, false});
      in_word = true;
      continue;
    }
    if (quote != 0) {
      if (c == quote)
        quote = 0;
      else
        word.push_back({c, false});
      continue;
    }
    if (is_blank(c)) {
      if (in_word) {
        words.push_back(std::move(word));
        word.clear();
        in_word = false;
      }
      continue;
    }
    in_word = true;
    if (is_quote(c))
      quote = c;
    else
      word.push_back({c, true});
  }
  if (quote != 0) return SplitError::kUnmatchedQuote;
  if (in_word) words.push_back(std::move(word));
  return std::nullopt;
}

// One element of a compiled pattern.
struct PatternItem {
  enum Kind { kLiteral, kAnyRun, kAnyOne, kSet } kind;
  Code code = 0;                           // kLiteral
  std::vector<std::pair<Code, Code>> set;  // kSet: inclusive ranges
};

// Reads the set after a '[' into item.set; returns the position after its
// closing ']', or nullopt when the word ends first.
std::optional<Word::const_iterator> parse_set(Word::const_iterator from, Word::const_iterator to,
                                              PatternItem& item) {
  auto is_plain = [](Word::const_iterator c, Code code) { return c->plain && c->code == code; };
  for (auto it = from; it != to; ++it) {
    if (is_plain(it, ']')) return it + 1;
    bool range = to - it > 2 && is_plain(it + 1, '-') && !is_plain(it + 2, ']');
    item.set.emplace_back(it->code, range ? (it + 2)->code : it->code);
    if (range) it += 2;
  }
  return std::nullopt;
}

std::vector<PatternItem> compile_pattern(Word::const_iterator from, Word::const_iterator to) {
  std::vector<PatternItem> items;
  for (auto it = from; it != to;) {
    const WordChar& c = *it++;
    if (c.plain && c.code == '[') {
      PatternItem set{PatternItem::kSet, 0, {}};
      if (auto after = parse_set(it, to, set)) {
        items.push_back(std::move(set));
        it = *after;
        continue;
      }
    }
    PatternItem item{PatternItem::kLiteral, c.code, {}};
    if (c.plain && c.code == '*') item.kind = PatternItem::kAnyRun;
    if (c.plain && c.code == '?') item.kind = PatternItem::kAnyOne;
    bool repeated_run = item.kind == PatternItem::kAnyRun && !items.empty() &&
                        items.back().kind == PatternItem::kAnyRun;
    if (!repeated_run) items.push_back(std::move(item));
  }
  return items;
}

bool in_set(const PatternItem& item, Code c) {
  return std::any_of(item.set.begin(), item.set.end(), [&](const auto& r) {
    auto in = [&](Code x) { return x >= r.first && x <= r.second; };
    return in(c) || in(upper(c)) || in(lower(c));
  });
}

// Matches the compiled pattern against the name by tracking every name
// position the pattern read so far can reach. There is no backtracking, and as
// runs of '*' are one item and every other item takes a character, the work
// stops after about twice the name's length in items, however long the pattern.
bool matches(const std::vector<PatternItem>& pattern, std::string_view name_text) {
  std::vector<Code> name = decode(name_text);
  auto last_dot = std::find(name.rbegin(), name.rend(), Code{'.'});
  bool implied_dot = last_dot == name.rend();
  if (implied_dot) name.push_back('.');
  size_t dot = implied_dot ? name.size() - 1 : static_cast<size_t>(name.rend() - last_dot - 1);

  std::vector<char> reach(name.size() + 1, 0), next(name.size() + 1);
  reach[0] = 1;
  for (const PatternItem& item : pattern) {
    std::fill(next.begin(), next.end(), 0);
    for (size_t i = 0; i <= name.size(); ++i) {
      if (item.kind == PatternItem::kAnyRun) {
        next[i] = reach[i] || (i > 0 && next[i - 1] && i - 1 != dot);
        continue;
      }
      if (!reach[i] || i == name.size()) continue;
      Code c = name[i];
      bool one = false;
      switch (item.kind) {
        case PatternItem::kLiteral:
          one = upper(c) == upper(item.code);
          break;
        case PatternItem::kAnyOne:
          one = i != dot;
          break;
        case PatternItem::kSet:
          one = in_set(item, c);
          break;
        case PatternItem::kAnyRun:
          break;
      }
      if (one) next[i + 1] = 1;
    }
    reach.swap(next);
    if (std::find(reach.begin(), reach.end(), 1) == reach.end()) return false;
  }
  return reach[name.size()] || (implied_dot && reach[dot]);
}

bool is_candidate(const HostDirEntry& e) {
  return !e.hidden && !e.system && !e.name.empty() && e.name != "." && e.name != "..";
}

bool is_separator(const WordChar& c) { return c.code == ':' || c.code == '\\' || c.code == '/'; }

// Adds the word, or the names its pattern matches, to `out`; false once `out`
// holds more than kMaxWords words.
bool expand_word(const Word& word, const DirectoryLister& list, std::vector<std::string>& out) {
  if (std::none_of(word.begin(), word.end(), is_wildcard)) {
    out.push_back(text_of(word.begin(), word.end()));
    return out.size() <= kMaxWords;
  }
  auto name_start = std::find_if(word.rbegin(), word.rend(), is_separator).base();
  std::string prefix = text_of(word.begin(), name_start);
  std::vector<PatternItem> pattern = compile_pattern(name_start, word.end());
  std::vector<std::string> names;
  if (auto entries = list(prefix)) {
    for (const HostDirEntry& e : *entries) {
      if (is_candidate(e) && matches(pattern, e.name)) names.push_back(e.name);
    }
  }
  if (names.empty()) {
    out.push_back(text_of(word.begin(), word.end()));
    return out.size() <= kMaxWords;
  }
  std::sort(names.begin(), names.end());  // char_traits<char> orders bytes unsigned
  for (const std::string& n : names) {
    out.push_back(prefix + n);
    if (out.size() > kMaxWords) return false;
  }
  return true;
}

}  // namespace

SplitResult split_command_line(std::string_view raw, const DirectoryLister& list) {
  SplitResult result;
  try {
    std::vector<Word> words;
    result.error = split_words(raw, words);
    if (result.error) return result;
    for (const Word& w : words) {
      if (!expand_word(w, list, result.words)) {
        result.words.clear();
        result.error = SplitError::kOutOfMemory;
        return result;
      }
    }
  } catch (const std::bad_alloc&) {
    result.words.clear();
    result.error = SplitError::kOutOfMemory;
  }
  return result;
}

const char* split_error_message(SplitError error) {
  switch (error) {
    case SplitError::kUnmatchedQuote:
      return "Unmached quote";
    case SplitError::kIllegalEscape:
      return "Illegal escape";
    case SplitError::kOutOfMemory:
      break;
  }
  return "out of memory";
}

}  // namespace vfimg
