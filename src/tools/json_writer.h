// A small writer of one JSON document, for vfimg-disk's --json. Values are
// written in order; the writer puts the commas, quotes and escapes, and
// indents by two spaces so a person can read the result too.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vfimg {

class JsonWriter {
 public:
  // Objects and arrays: each begin is closed by the matching end.
  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // The name of the next member of the object being written.
  void key(std::string_view name);
  // A string, which must be UTF-8; '"', '\' and control characters are
  // escaped.
  void value(std::string_view text);
  void value(const char* text) { value(std::string_view(text)); }
  void value(long long number);
  void value(unsigned long long number);
  void value(int number) { value(static_cast<long long>(number)); }
  void value(unsigned number) { value(static_cast<unsigned long long>(number)); }
  void value(unsigned long number) { value(static_cast<unsigned long long>(number)); }
  void value(bool flag);
  void null();
  // Bytes as a string of two lower-case hex digits each.
  void hex(const uint8_t* bytes, size_t n);

  // The document, ending in a line end once the outermost value is closed.
  const std::string& text() const { return text_; }

 private:
  void before_value();
  void open(char bracket);
  void close(char bracket);
  void indent();

  std::string text_;
  // One entry per open object or array: whether it holds a member yet.
  std::vector<bool> has_member_;
  bool after_key_ = false;
};

}  // namespace vfimg
