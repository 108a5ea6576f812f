/*
 * Turns one raw command line into words in two passes. The scanner cuts the line at blanks and
 * resolves quotes and carets, keeping for each character whether it was typed plain; the expander
 * then replaces words holding plain wildcards by the matching folder entries. The flag has to
 * survive until expansion, because by then the quotes and carets are gone and a quoted '*' has the
 * same code as a plain one. An error leaves the word list empty.
 */
#include "frontend/command_line.h"

#include <algorithm>
#include <cstdint>
#include <new>

#include "base/name_pattern.h"

namespace vfimg {
namespace {

using Code = NameCode;
using WordChar = PatternChar;
using Word = std::vector<WordChar>;

Code next_code(std::string_view text, size_t& i) { return next_name_code(text, i); }

// Codes above 0xFF are double-byte characters, written high byte first: 0x8341 gives 83 41.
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
bool is_wildcard(const WordChar& c) { return is_pattern_wildcard(c); }

// Splits the line into words, still marked which characters are plain.
std::optional<SplitError> split_words(std::string_view raw, std::vector<Word>& words) {
  Word word;
  // Kept apart from `word` being empty, so that "" still yields an empty word.
  bool in_word = false;
  Code quote = 0;  // the open quote, 0 outside quotes
  for (size_t i = 0; i < raw.size();) {
    Code c = next_code(raw, i);
    // Tested before the caret, which is therefore ordinary inside single quotes; the caret test in
    // turn precedes the one for the other quotes, where it escapes.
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
  NamePattern pattern(Word(name_start, word.end()));
  std::vector<std::string> names;
  if (auto entries = list(prefix)) {
    for (const HostDirEntry& e : *entries) {
      if (is_candidate(e) && pattern.matches(e.name)) names.push_back(e.name);
    }
  }
  // An unreadable folder ends up here as well, with `names` still empty.
  if (names.empty()) {
    out.push_back(text_of(word.begin(), word.end()));
    return out.size() <= kMaxWords;
  }
  std::sort(names.begin(), names.end());  // char_traits<char> orders bytes unsigned
  for (const std::string& n : names) {
    out.push_back(prefix + n);
    // Checked after each name, so a huge folder stops at the 1000th word.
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
    // Also reached when the lister itself throws bad_alloc; words gathered so far are dropped.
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
