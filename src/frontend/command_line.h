// Splitting of a raw DOS command line into words, with the host's wildcard
// expansion, for hosts that hand the program one line instead of words.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"

namespace vfimg {

// Lists the host folder named by a pattern's directory prefix: the word up to
// and including its last ':', '\' or '/', as typed; "" is the current folder.
// Returns nullopt when the folder cannot be read.
using DirectoryLister =
    std::function<std::optional<std::vector<HostDirEntry>>(const std::string& dir)>;

enum class SplitError {
  kUnmatchedQuote,  // a quote is still open at the end of the line
  kIllegalEscape,   // the line ends right after '^'
  kOutOfMemory,     // more than kMaxWords words after expansion, or no memory
};

inline constexpr size_t kMaxWords = 999;

struct SplitResult {
  std::vector<std::string> words;  // empty when `error` is set
  std::optional<SplitError> error;
};

// Splits `raw` (program name included) into words:
// - blanks (spaces, tabs) separate words;
// - "...", '...' and `...` group text, blanks included; the quote characters
//   are removed, the other two kinds are ordinary inside, and a quoted part may
//   adjoin other text in one word ("" alone is an empty word);
// - outside single quotes '^' escapes: ^n newline, ^t tab, ^c the character c,
//   which then is no blank, quote or wildcard;
// - a Shift JIS double-byte character is one character, neither byte special;
// - a word holding an unquoted, unescaped '*', '?' or '[' is a pattern: it is
//   replaced by the matching entries of the folder its directory prefix names,
//   in ascending byte order, each behind that prefix; without a match the word
//   stays as written. Files and folders match, but not hidden or system
//   entries, "." or "..".
// Matching follows base/name_pattern.h; quoted or escaped wildcards match
// themselves.
// Returns the words, or the first error met.
SplitResult split_command_line(std::string_view raw, const DirectoryLister& list);

// The message the program prints for `error` (without a line end).
const char* split_error_message(SplitError error);

}  // namespace vfimg
