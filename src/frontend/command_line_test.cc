// Splitting of raw command lines: blanks, quotes, caret escapes, Shift JIS
// characters, host wildcard expansion and the three errors, against a fake
// folder tree; then the entry path that prints the errors.
#include "frontend/command_line.h"

#include <gtest/gtest.h>

#include <map>
#include <new>
#include <ostream>

#include "frontend/entry.h"
#include "fs/image_builder.h"
#include "host/memory_host.h"
#include "test_support.h"

namespace vfimg {
namespace {

// The initializers fill HostDirEntry in the order name, folder, hidden, system. Each of the four
// helpers sets at most one flag, so an entry that must not match is ruled out for a single reason.
HostDirEntry file(const std::string& name) { return {name, false, false, false}; }
HostDirEntry folder(const std::string& name) { return {name, true, false, false}; }
HostDirEntry hidden(const std::string& name) { return {name, false, true, false}; }
HostDirEntry system_file(const std::string& name) { return {name, false, false, true}; }

// Folders keyed by the directory prefix as typed; any other prefix cannot be
// read. Entries are listed unsorted, as a host hands them out.
const std::map<std::string, std::vector<HostDirEntry>>& tree() {
  static const std::map<std::string, std::vector<HostDirEntry>> t = {
      {"",
       {file("game.bin"), file("HELLO.BAS"), file("README"), file("A"), folder("sub"),
        file("B.TXT"), file("\x83\x41.TXT"), file("\x95\x5C.TXT"), file("\x82\x61.TXT"),
        file("\x83\x5Bz"), hidden("SECRET.SYS"), system_file("IO.SYS"), folder("."), folder(".."),
        hidden("sub2")}},
      {"sub\\", {file("TWO.BAS"), file("ONE.BAS"), file("three.txt")}},
      {"A:", {file("Y"), file("X.COM")}},
      {"d/", {file("x.a"), file("xy"), file("x"), file("x1")}},
      {"brk/",
       {file("F1.DAT"), file("F2.DAT"), file("F5.DAT"), file("FA.DAT"), file("Fb.DAT"),
        file("F-.DAT"), file("x1.txt"), file("x[1].txt")}},
      {"dots/", {file("a.tar.gz"), file("b.gz"), file("c.tar")}},
      {"my dir/", {file("f")}},
      {"bin/", {file("vfimg")}},
  };
  return t;
}

// Keeps an unreadable folder (nullopt) apart from a readable one, as DirectoryLister asks. The
// entries are returned as a copy, so the shared tree stays as it is.
std::optional<std::vector<HostDirEntry>> list_tree(const std::string& dir) {
  auto it = tree().find(dir);
  if (it == tree().end()) return std::nullopt;
  return it->second;
}

// The line ends in a blank, so text appended to it starts a new word: words_of(998) + "A:*.*" is
// 999 words before expansion.
std::string words_of(size_t n) {
  std::string line;
  for (size_t i = 0; i < n; ++i) line += "w ";
  return line;
}

// `error` defaults to unset, so a case that succeeds gives just its words; a failing case passes
// {} for them.
struct SplitCase {
  const char* what;
  std::string raw;
  std::vector<std::string> words;  // expected when `error` is unset
  std::optional<SplitError> error = std::nullopt;
};

// googletest finds this by argument-dependent lookup and names a case by `what` instead of dumping
// its members.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.what; }

class SplitCommandLine : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitCommandLine, GivesTheWordsOrTheError) {
  const SplitCase& c = GetParam();
  SplitResult r = split_command_line(c.raw, list_tree);
  EXPECT_EQ(r.error, c.error);
  if (c.error) {
    // Words split or expanded before the error was met must not be left in the result.
    EXPECT_TRUE(r.words.empty());
  } else {
    EXPECT_EQ(r.words, c.words);
  }
}

using W = std::vector<std::string>;
constexpr auto kQuote = SplitError::kUnmatchedQuote;
constexpr auto kEscape = SplitError::kIllegalEscape;
constexpr auto kMemory = SplitError::kOutOfMemory;

// Blanks at either end must not add an empty word, and a line of blanks alone gives no words at
// all, not one empty word.
INSTANTIATE_TEST_SUITE_P(Blanks, SplitCommandLine,
                         testing::Values(SplitCase{"runs of blanks", "  vfimg \t disk.d88\tFILES  ",
                                                   W{"vfimg", "disk.d88", "FILES"}},
                                         SplitCase{"empty line", "", W{}},
                                         SplitCase{"only blanks", " \t ", W{}}));

// A closing quote does not end the word, so pre, the quoted mid dle, post and the quoted ! come
// out as one. In 'a"b" the double quotes are plain text within the single quote, which is still
// open when the line ends.
INSTANTIATE_TEST_SUITE_P(
    Quotes, SplitCommandLine,
    testing::Values(
        SplitCase{"three kinds group blanks", "x \"a b\" 'c  d' `e\tf`",
                  W{"x", "a b", "c  d", "e\tf"}},
        SplitCase{"other kinds are ordinary inside", "x \"it's`\" 'say \"hi\"' `a\"b'c`",
                  W{"x", "it's`", "say \"hi\"", "a\"b'c"}},
        SplitCase{"quoted part adjoins text", "x pre\"mid dle\"post'!'", W{"x", "premid dlepost!"}},
        SplitCase{"empty quotes are an empty word", "x \"\" '' y", W{"x", "", "", "y"}},
        SplitCase{"quoted wildcards are not expanded", "x \"*.BAS\" '?' `[A]`",
                  W{"x", "*.BAS", "?", "[A]"}},
        SplitCase{"open double quote", "x \"abc", {}, kQuote},
        SplitCase{"double quotes do not close single", "x 'a\"b\"", {}, kQuote},
        SplitCase{"open backquote", "x `a b", {}, kQuote}));

// In ^n^t^x the first two become newline and tab, while x has no special meaning and stands for
// itself. In 'c^' the caret does not protect the closing quote, so the word is complete. The last
// case has both an open quote and a dangling caret; the scanner returns at the caret, so the
// escape error wins.
INSTANTIATE_TEST_SUITE_P(
    Escapes, SplitCommandLine,
    testing::Values(
        SplitCase{"caret gives the next character", "x a^ b ^\"q^\" ^^ ^n^t^x",
                  W{"x", "a b", "\"q\"", "^", "\n\tx"}},
        SplitCase{"caret works inside double and back quotes", "x \"a^\"b\" `^n`",
                  W{"x", "a\"b", "\n"}},
        SplitCase{"caret is ordinary inside single quotes", "x 'a^nb' 'c^'", W{"x", "a^nb", "c^"}},
        SplitCase{"escaped wildcard is not expanded", "x ^*.BAS ^?", W{"x", "*.BAS", "?"}},
        SplitCase{"line ends after caret", "x abc^", {}, kEscape},
        SplitCase{"line ends after caret in quotes", "x \"abc^", {}, kEscape}));

// The second bytes 60, 5E, 5B and 5C equal a backquote, caret, bracket and backslash, and must act
// as none of them. If 5E counted as a caret, it would escape the quote after it and "a b" would
// fall into two words. A blank or quote cannot be a second byte, so 83 before one stands alone.
// Some expected strings are written as two literals because a hex escape would otherwise swallow
// the following letter a as another digit.
INSTANTIATE_TEST_SUITE_P(
    ShiftJis, SplitCommandLine,
    testing::Values(
        SplitCase{"second byte like a backquote", "x \x83\x60 y", W{"x", "\x83\x60", "y"}},
        SplitCase{"second byte like a caret at the end", "x \x83\x5E", W{"x", "\x83\x5E"}},
        SplitCase{"second byte like a caret escapes nothing", "x \x83\x5E\"a b\"",
                  W{"x",
                    "\x83\x5E"
                    "a b"}},
        SplitCase{"second byte like a bracket is no pattern", "x \x83\x5BZ", W{"x", "\x83\x5BZ"}},
        SplitCase{"second byte like a backslash is no directory", "x \x95\x5C*.TXT",
                  W{"x", "\x95\x5C.TXT"}},
        SplitCase{"second bytes are not case-folded", "x \x82\x41*.*", W{"x", "\x82\x41*.*"}},
        SplitCase{"question mark takes a whole character", "x ?.TXT",
                  W{"x", "B.TXT", "\x82\x61.TXT", "\x83\x41.TXT", "\x95\x5C.TXT"}},
        SplitCase{"first byte before a blank stands alone", "x \x83 y \x83",
                  W{"x", "\x83", "y", "\x83"}},
        SplitCase{"first byte before a quote stands alone", "x \x83\"a b\"",
                  W{"x",
                    "\x83"
                    "a b"}},
        SplitCase{"escaped double-byte character", "x ^\x83\x5E", W{"x", "\x83\x5E"}}));

// Byte order puts capitals before small letters and the double-byte names last, as 82, 83, 95. Two
// patterns that match the same entry both yield it: sorting is done per word and duplicates stay.
// H*S does not reach HELLO.BAS because its S lies behind the dot. With *.SYS the candidates are
// hidden or system entries, and sub? has just the hidden sub2, so both words stay as typed. The
// lone ? finds A, the one name of a single character.
INSTANTIATE_TEST_SUITE_P(
    Expansion, SplitCommandLine,
    testing::Values(
        SplitCase{"star dot star: files and folders, sorted by byte", "x *.*",
                  W{"x", "A", "B.TXT", "HELLO.BAS", "README", "game.bin", "sub", "\x82\x61.TXT",
                    "\x83\x41.TXT", "\x83\x5Bz", "\x95\x5C.TXT"}},
        SplitCase{"star alone: names without extension", "x *",
                  W{"x", "A", "README", "sub", "\x83\x5Bz"}},
        SplitCase{"star dot: names without extension", "x *.",
                  W{"x", "A", "README", "sub", "\x83\x5Bz"}},
        SplitCase{"case is ignored", "x *.bas h?LLO.b*", W{"x", "HELLO.BAS", "HELLO.BAS"}},
        SplitCase{"star does not cross the dot", "x H*S", W{"x", "H*S"}},
        SplitCase{"repeated stars are one", "x H**O.B*S", W{"x", "HELLO.BAS"}},
        SplitCase{"question mark is not the dot", "x HELLO?BAS", W{"x", "HELLO?BAS"}},
        SplitCase{"name without dot matches as if it ended in one", "x READM?. READ*.*",
                  W{"x", "README", "README"}},
        SplitCase{"hidden and system entries never match", "x *.SYS sub?", W{"x", "*.SYS", "sub?"}},
        SplitCase{"no match keeps the word", "x *.ZZZ [Q]", W{"x", "*.ZZZ", "[Q]"}},
        SplitCase{"question mark command word matches a one-character name", "vfimg d.d88 ?",
                  W{"vfimg", "d.d88", "A"}},
        SplitCase{"quoted question mark command word stays", "vfimg d.d88 \"?\"",
                  W{"vfimg", "d.d88", "?"}},
        SplitCase{"program name is expanded too", "bin/v?img x", W{"bin/vfimg", "x"}},
        SplitCase{"extension is after the last dot", "x dots/*.gz dots/*.tar",
                  W{"x", "dots/a.tar.gz", "dots/b.gz", "dots/c.tar"}},
        SplitCase{"star dot star with several dots", "x dots/*.*",
                  W{"x", "dots/a.tar.gz", "dots/b.gz", "dots/c.tar"}}));

// Each match comes back behind its prefix exactly as typed, whichever separator that used. x?
// needs one more character that is not the dot, so x and x.a are left out. Quoting part of the
// prefix does not stop expansion, because the star after it is still plain.
INSTANTIATE_TEST_SUITE_P(
    Prefixes, SplitCommandLine,
    testing::Values(
        SplitCase{"backslash folder", "x sub\\*.BAS", W{"x", "sub\\ONE.BAS", "sub\\TWO.BAS"}},
        SplitCase{"drive", "x A:*.*", W{"x", "A:X.COM", "A:Y"}},
        SplitCase{"slash folder", "x d/x?", W{"x", "d/x1", "d/xy"}},
        SplitCase{"quoted folder name", "x \"my dir\"/*", W{"x", "my dir/f"}},
        SplitCase{"folder that cannot be read", "x none/* sub/*", W{"x", "none/*", "sub/*"}}));

// Results follow byte order and not the order inside the brackets: [a5] gives F5 before FA, and
// [5-] gives F- (2D) before F5 (35). In x[*.* the bracket has no closing partner and is literal
// while the stars still work, so x[1].txt matches; F[1 finds no entry and stays. The set [1] is
// one character and picks x1.txt, whereas the quoted "[1]" is three and picks x[1].txt.
INSTANTIATE_TEST_SUITE_P(
    BracketSets, SplitCommandLine,
    testing::Values(SplitCase{"range", "x brk/F[1-3].DAT", W{"x", "brk/F1.DAT", "brk/F2.DAT"}},
                    SplitCase{"list ignores case", "x brk/F[a5].dat",
                              W{"x", "brk/F5.DAT", "brk/FA.DAT"}},
                    SplitCase{"range ignores case", "x brk/F[B-Z].DAT", W{"x", "brk/Fb.DAT"}},
                    SplitCase{"dash at the end is a member", "x brk/F[5-].DAT",
                              W{"x", "brk/F-.DAT", "brk/F5.DAT"}},
                    SplitCase{"unclosed bracket matches itself", "x brk/F[1 brk/x[*.*",
                              W{"x", "brk/F[1", "brk/x[1].txt"}},
                    SplitCase{"set", "x brk/x[1].*", W{"x", "brk/x1.txt"}},
                    SplitCase{"quoted bracket is literal beside a wildcard", "x brk/x\"[1]\".*",
                              W{"x", "brk/x[1].txt"}}));

// The limit counts words after expansion. 998 words and the two entries of A: make 1000, one too
// many; 997 words and the two matches of d/x? make exactly 999, which is still allowed.
INSTANTIATE_TEST_SUITE_P(
    WordLimit, SplitCommandLine,
    testing::Values(SplitCase{"999 words", words_of(999), W(999, "w")},
                    SplitCase{"1000 words", words_of(1000), {}, kMemory},
                    SplitCase{"expansion past 999", words_of(998) + "A:*.*", {}, kMemory},
                    SplitCase{"expansion up to 999", words_of(997) + "d/x?", [] {
                                // 997 copies of w followed by the two matches, in sorted order.
                                W w(997, "w");
                                w.insert(w.end(), {"d/x1", "d/xy"});
                                return w;
                              }()}));

// A lister that throws bad_alloc is not the same as one that returns nullopt: the word is not kept
// as typed, and the whole split fails.
TEST(SplitCommandLineMemory, RunningOutWhileListingIsOutOfMemory) {
  SplitResult r =
      split_command_line("x *", [](const std::string&) -> std::optional<std::vector<HostDirEntry>> {
        throw std::bad_alloc();
      });
  EXPECT_EQ(r.error, SplitError::kOutOfMemory);
  EXPECT_TRUE(r.words.empty());
}

// ---- the entry path -------------------------------------------------------

struct RawRun {
  std::string out, err;
  int status;
};

// Runs the complete program on one raw line and keeps the two output streams apart, so a test can
// tell where a message went.
RawRun run_raw(MemoryHost& host, const std::string& raw) {
  RawRun r{};
  StringOutput out;
  r.status = run_vfimg_from_raw_line(host, out, raw);
  r.out = out.out_text;
  r.err = out.err_text;
  return r;
}

// Goes to standard output ahead of a command's own text, blank line included. The error cases
// below expect not even this.
const std::string kBanner = "VQ3ZK's N88-DiskBASIC Diskfile Treat Utility\n\n";

TEST(RawCommandLine, ErrorsGoToStderrWithoutLineEndOrBannerAndExitWithOne) {
  const std::pair<std::string, std::string> cases[] = {
      {"vfimg disk.d88 FILES \"*.BAS", "Unmached quote"},
      {"vfimg disk.d88 FILES ^", "Illegal escape"},
      {"vfimg disk.d88 FILES " + words_of(997), "out of memory"},
  };
  // The disk image exists in each run, so a failure cannot come from a missing file. In the last
  // case vfimg, disk.d88 and FILES add three words to 997, making 1000.
  for (const auto& [raw, message] : cases) {
    SCOPED_TRACE(message);
    MemoryHost host;
    host.files["disk.d88"] = ImageBuilder(MediaType::k2D).bytes();
    RawRun r = run_raw(host, raw);
    EXPECT_EQ(r.err, message);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 1);
    // An empty call log shows that the line is split, and rejected, before the disk image is
    // touched.
    EXPECT_TRUE(host.file_calls.empty()) << "the DiskFile must not be opened";
  }
}

TEST(RawCommandLine, RunsTheExpandedWords) {
  MemoryHost host;
  host.files["disk.d88"] = ImageBuilder(MediaType::k2D).bytes();
  // The name A is there for the bare ? to match; disk.d88 is too long for it. The program
  // therefore receives A as its command and does not know it.
  host.folders[""] = {file("A"), file("disk.d88")};
  RawRun plain = run_raw(host, "vfimg disk.d88 ?");
  EXPECT_EQ(plain.out, kBanner + "Command not found\n");
  EXPECT_EQ(plain.status, 255);
  // The quotes keep the question mark from expanding, so it arrives as the command that prints the
  // usage text and exits with 0.
  RawRun quoted = run_raw(host, "vfimg disk.d88 \"?\"");
  EXPECT_EQ(quoted.out, kBanner + test::usage_text());
  EXPECT_EQ(quoted.status, 0);
  // Joined so that one check covers both runs: even "Command not found" belongs on standard
  // output.
  EXPECT_EQ(plain.err + quoted.err, "");
}

}  // namespace
}  // namespace vfimg
