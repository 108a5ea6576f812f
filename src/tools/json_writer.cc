/*
 * Builds indented JSON by appending to one string. Values, keys and opening brackets first pass
 * through before_value, which picks the comma and new line from a stack with one flag per open
 * container. A key sets after_key_, so the value that follows it stays on the same line.
 */
#include "tools/json_writer.h"

#include <cstdio>

namespace vfimg {

void JsonWriter::indent() {
  text_.push_back('\n');
  text_.append(2 * has_member_.size(), ' ');
}

void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (has_member_.empty()) return;
  if (has_member_.back()) text_.push_back(',');
  has_member_.back() = true;
  indent();
}

void JsonWriter::open(char bracket) {
  before_value();
  text_.push_back(bracket);
  has_member_.push_back(false);
}

void JsonWriter::close(char bracket) {
  // Needs an open container. The flag is popped before indenting, so the bracket lines up with the
  // parent's members; an empty container stays on one line, as {} or [].
  bool had_member = has_member_.back();
  has_member_.pop_back();
  if (had_member) indent();
  text_.push_back(bracket);
  if (has_member_.empty()) text_.push_back('\n');
}

void JsonWriter::begin_object() { open('{'); }
void JsonWriter::end_object() { close('}'); }
void JsonWriter::begin_array() { open('['); }
void JsonWriter::end_array() { close(']'); }

void JsonWriter::key(std::string_view name) {
  // The name goes through value() for its comma, indentation and escapes. The flag is set
  // afterwards, or value() itself would use it up.
  value(name);
  text_ += ": ";
  after_key_ = true;
}

void JsonWriter::value(std::string_view s) {
  before_value();
  text_.push_back('"');
  for (char ch : s) {
    // Where char is signed, a UTF-8 byte such as 0xEF is negative and would pass for a control
    // character.
    auto b = static_cast<unsigned char>(ch);
    if (ch == '"' || ch == '\\') {
      text_.push_back('\\');
      text_.push_back(ch);
    } else if (b < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", b);
      text_ += escape;
    } else {
      text_.push_back(ch);
    }
  }
  text_.push_back('"');
}

void JsonWriter::value(long long number) {
  before_value();
  text_ += std::to_string(number);
}

void JsonWriter::value(unsigned long long number) {
  before_value();
  text_ += std::to_string(number);
}

void JsonWriter::value(bool flag) {
  before_value();
  text_ += flag ? "true" : "false";
}

void JsonWriter::null() {
  before_value();
  text_ += "null";
}

void JsonWriter::hex(const uint8_t* bytes, size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string digits;
  for (size_t i = 0; i < n; ++i) {
    digits.push_back(kDigits[bytes[i] >> 4]);
    digits.push_back(kDigits[bytes[i] & 0x0F]);
  }
  value(digits);
}

}  // namespace vfimg
