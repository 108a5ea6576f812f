/*
 * Decides from the text of the locale variables whether the user's character set is UTF-8. The
 * governing name is picked first, plain names and paths are answered next, and then the codeset is
 * folded and compared.
 */
#include "host/user_charset.h"

#include <cctype>

namespace vfimg {
namespace {

// The codeset in lower case without '-' and '_', so "UTF-8", "utf8" and
// "Utf-8" read the same.
std::string folded(const std::string& codeset) {
  std::string out;
  for (char c : codeset) {
    if (c == '-' || c == '_') continue;
    out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return out;
}

}  // namespace

CharsetFromNames charset_from_names(const std::optional<std::string>& lc_all,
                                    const std::optional<std::string>& lc_ctype,
                                    const std::optional<std::string>& lang) {
  std::string name;
  for (const auto* value : {&lc_all, &lc_ctype, &lang}) {
    if (value->has_value() && !(*value)->empty()) {
      name = **value;
      break;
    }
  }
  if (name.empty() || name == "C" || name == "POSIX") return CharsetFromNames::kNotUtf8;
  size_t dot = name.find('.');
  if (name.find('/') != std::string::npos || dot == std::string::npos) {
    return CharsetFromNames::kAskLocale;
  }
  // Without an '@' the computed length is huge and substr stops at the end of the name. In
  // "de_DE.UTF-8@euro" it is 11 - 5 - 1 = 5.
  std::string codeset = name.substr(dot + 1, name.find('@', dot) - dot - 1);
  return folded(codeset) == "utf8" ? CharsetFromNames::kUtf8 : CharsetFromNames::kNotUtf8;
}

}  // namespace vfimg
