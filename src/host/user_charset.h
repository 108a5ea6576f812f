// Whether the user's character set is UTF-8, read from the locale variables
// alone: loading a locale costs a run more system calls and memory than the
// rest of its start-up together.
#pragma once

#include <optional>
#include <string>

namespace vfimg {

// What the locale variables tell of the character set.
enum class CharsetFromNames {
  kUtf8,      // a codeset of UTF-8 (in any letter case, with or without '-')
  kNotUtf8,   // "C", "POSIX", nothing set, or another codeset
  kAskLocale  // a name without a codeset ("en_US", an alias, a path): only
              // loading the locale tells
};

// Reads the locale that governs the character set: the first of LC_ALL,
// LC_CTYPE and LANG that is set and not empty, as the C library takes it,
// and the codeset part of its name (between '.' and an optional '@').
CharsetFromNames charset_from_names(const std::optional<std::string>& lc_all,
                                    const std::optional<std::string>& lc_ctype,
                                    const std::optional<std::string>& lang);

}  // namespace vfimg
