/*
 * Checks the wildcard matcher twice: on patterns given as text, where every character is plain,
 * and on a pattern whose '*' is marked as not plain.
 */
#include "base/name_pattern.h"

#include <gtest/gtest.h>

namespace vfimg {
namespace {

TEST(NamePattern, MatchesByTheDosRules) {
  // "R" fits "?.*" through its implied dot. "*" fails on "A.B.C" because it cannot cross the last
  // dot, while "*.C" lets it cover "A.B".
  const struct {
    const char* pattern;
    const char* name;
    bool matches;
  } cases[] = {
      {"A*", "A", true},        {"A*", "AB", true},           {"A*", "AB.TXT", false},
      {"A*.*", "AB.TXT", true}, {"*.BAS", "Y.BAS", true},     {"*.BAS", "X.BASIC", false},
      {"*.bas", "y.BaS", true}, {"?.*", "Q.DAT", true},       {"?.*", "QQ.DAT", false},
      {"?.*", "R", true},       {"[a-c].txt", "B.TXT", true}, {"[a-c].txt", "D.TXT", false},
      {"[x", "[X", true},       {"*", "A.B.C", false},        {"*.C", "A.B.C", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NamePattern(c.pattern).matches(c.name), c.matches) << c.pattern << " " << c.name;
  }
}

TEST(NamePattern, CharactersThatAreNotPlainMatchThemselves) {
  NamePattern quoted({{'A', true}, {'*', false}});
  EXPECT_TRUE(quoted.matches("A*"));
  EXPECT_FALSE(quoted.matches("AB"));
}

}  // namespace
}  // namespace vfimg
