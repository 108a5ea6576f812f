/*
 * Checks the conversion of whole texts between the machine's stored form and host text, with and
 * without the katakana form. One table drives each direction: stored to host yields a string,
 * while host to stored either fills its output or returns a refusal with a line and a reason. The
 * last two tests chain both directions over the byte values and cover the call that takes no form.
 */
#include "fs/machine_text.h"

#include <gtest/gtest.h>

namespace vfimg {
namespace {

constexpr NameText kUtf8 = NameText::kUtf8Katakana;
constexpr NameText kBytes = NameText::kBytes;

struct ToHostCase {
  const char* what;
  std::string stored;
  NameText form;
  std::string host;
};

TEST(MachineText, StoredTextBecomesHostText) {
  // Only the CR directly before an LF goes, so A CR B CR CR LF keeps two of its three CRs. A byte
  // without a form becomes U+F700 plus its value, 0x80 giving U+F780. Lengths are given where a
  // NUL would cut the literal short.
  const ToHostCase cases[] = {
      {"line ends and the end byte", "10 PRINT\r\n20 END\r\n\x1A\x1A junk", kBytes,
       "10 PRINT\n20 END\n"},
      {"a CR alone stays", "A\rB\r\r\n", kBytes, "A\rB\r\n"},
      {"no end byte: all of it", "AB", kBytes, "AB"},
      {"bytes pass in the C locale", "\xB1\x81\x40\xFF", kBytes, "\xB1\x81\x40\xFF"},
      {"katakana", "\xB1\xDF\xA1", kUtf8, "\xEF\xBD\xB1\xEF\xBE\x9F\xEF\xBD\xA1"},
      {"bytes without a form", std::string("\x80\xA0\xE0\xFF\x00", 5), kUtf8,
       std::string("\xEF\x9E\x80\xEF\x9E\xA0\xEF\x9F\xA0\xEF\x9F\xBF\x00", 13)},
      {"a Shift JIS pair: lead escaped, trail ASCII", "\x82\x60", kUtf8, "\xEF\x9E\x82\x60"},
  };
  for (const ToHostCase& c : cases) {
    EXPECT_EQ(machine_text_to_host(c.stored, c.form), c.host) << c.what;
  }
}

struct ToMachineCase {
  const char* what;
  std::string host;
  NameText form;
  std::string stored;  // when refused: ""
  // Counts from 1; accepted rows hold 0, which is not compared.
  size_t line = 0;
  std::string why;
};

TEST(MachineText, HostTextBecomesStoredTextOrIsRefusedByLine) {
  // U+F7B1 is refused because 0xB1 already has the form U+FF71. A malformed sequence is reported
  // by its first byte.
  const ToMachineCase cases[] = {
      {"line ends", "A\nB\n", kBytes, "A\r\nB\r\n\x1A", 0, ""},
      {"a CR LF stays one line end", "A\r\nB", kBytes, "A\r\nB\x1A", 0, ""},
      {"empty", "", kBytes, "\x1A", 0, ""},
      {"bytes pass in the C locale", "\xEF\xBD\xB1\xFF", kBytes, "\xEF\xBD\xB1\xFF\x1A", 0, ""},
      {"katakana", "\xEF\xBD\xB1\n", kUtf8, "\xB1\r\n\x1A", 0, ""},
      {"escaped bytes", "\xEF\x9E\x80\xEF\x9F\xBF", kUtf8, "\x80\xFF\x1A", 0, ""},
      {"a character the machine lacks", "A\nB\n\xC3\xA9", kUtf8, "", 3,
       "U+00E9 has no form in the machine's character set"},
      {"an escape of a katakana byte is not one", "\xEF\x9E\xB1", kUtf8, "", 1,
       "U+F7B1 has no form in the machine's character set"},
      {"not UTF-8", "\n\xFF", kUtf8, "", 2, "byte 0xFF is not UTF-8"},
      {"an overlong form", "\xC0\xAF", kUtf8, "", 1, "byte 0xC0 is not UTF-8"},
      {"a cut sequence", "\xEF\xBD", kUtf8, "", 1, "byte 0xEF is not UTF-8"},
      {"a surrogate", "\xED\xA0\x80", kUtf8, "", 1, "byte 0xED is not UTF-8"},
      {"the end byte inside", "A\n\x1A", kBytes, "", 2, "the byte 0x1A would end the file there"},
  };
  for (const ToMachineCase& c : cases) {
    std::string stored = "untouched";
    std::optional<TextRefusal> refusal = host_text_to_machine(c.host, c.form, stored);
    // Accepted text ends in 0x1A even when the host text is empty, so an empty expectation can
    // only mean refusal.
    if (c.stored.empty()) {
      ASSERT_TRUE(refusal) << c.what;
      EXPECT_EQ(refusal->line, c.line) << c.what;
      EXPECT_EQ(refusal->what, c.why) << c.what;
      EXPECT_EQ(stored, "untouched") << c.what;
    } else {
      EXPECT_FALSE(refusal) << c.what;
      EXPECT_EQ(stored, c.stored) << c.what;
    }
  }
}

// Every byte but 0x1A comes back from host text unchanged, in both forms.
TEST(MachineText, EveryByteRoundTrips) {
  std::string all;
  for (int b = 0; b < 256; ++b) {
    // A host LF is stored as CR LF, so a lone LF could not come back; the pair is appended whole
    // instead.
    if (b != 0x1A && b != '\r' && b != '\n') all.push_back(static_cast<char>(b));
  }
  all += "\r\n";
  for (NameText form : {kBytes, kUtf8}) {
    std::string host = machine_text_to_host(all + "\x1A", form);
    std::string stored;
    ASSERT_FALSE(host_text_to_machine(host, form, stored));
    EXPECT_EQ(stored, all + "\x1A");
    EXPECT_EQ(machine_text_to_host(stored, form), host);
  }
}

TEST(MachineText, NamesAreAlwaysUtf8) {
  EXPECT_EQ(machine_bytes_to_utf8("A\xB1\xE0"), "A\xEF\xBD\xB1\xEF\x9F\xA0");
}

}  // namespace
}  // namespace vfimg
