/*
 * Checks charset_from_names against a table of variable triples and the answer expected for them.
 * Rows whose variables disagree fix the precedence; further rows fix how the codeset is cut out
 * and when the locale has to be asked.
 */
#include "host/user_charset.h"

#include <gtest/gtest.h>

namespace vfimg {
namespace {

using Value = std::optional<std::string>;
constexpr auto kUtf8 = CharsetFromNames::kUtf8;
constexpr auto kNot = CharsetFromNames::kNotUtf8;
constexpr auto kAsk = CharsetFromNames::kAskLocale;

TEST(CharsetFromNames, TakesTheFirstSetVariableAndItsCodeset) {
  struct Case {
    Value lc_all, lc_ctype, lang;
    CharsetFromNames expected;
  } cases[] = {
      {{}, {}, {}, kNot},
      {"C", {}, {}, kNot},
      {"POSIX", "C.UTF-8", "C.UTF-8", kNot},  // LC_ALL wins over the others
      {"C.UTF-8", {}, {}, kUtf8},
      {"C.utf8", {}, {}, kUtf8},
      {{}, "en_US.UTF-8", "C", kUtf8},  // LC_CTYPE before LANG
      {"", "", "ja_JP.utf-8", kUtf8},   // an empty variable counts as unset
      {{}, {}, "de_DE.UTF-8@euro", kUtf8},
      {{}, {}, "de_DE.ISO-8859-15@euro", kNot},
      {"ja_JP.eucJP", {}, {}, kNot},
      {"ja_JP.UTF-16", {}, {}, kNot},
      {{}, {}, "en_US", kAsk},  // its codeset is the locale's own
      {"japanese", {}, {}, kAsk},
      {"/usr/lib/locale/x.UTF-8", {}, {}, kAsk},
  };
  for (const Case& c : cases) {
    // Shows the three values if a row fails. An unset variable appears as "-" and an empty one as
    // nothing, so the two can be told apart.
    SCOPED_TRACE(c.lc_all.value_or("-") + " " + c.lc_ctype.value_or("-") + " " +
                 c.lang.value_or("-"));
    EXPECT_EQ(charset_from_names(c.lc_all, c.lc_ctype, c.lang), c.expected);
  }
}

}  // namespace
}  // namespace vfimg
