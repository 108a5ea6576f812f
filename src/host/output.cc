/*
 * Formatting is done in one place, format_text, and the printf-style methods hand its finished
 * string to the virtual write calls, so an Output subclass deals with plain bytes only.
 */
#include "host/output.h"

#include <utility>

namespace vfimg {

std::string format_text(const char* format, va_list args) {
  char small[256];
  va_list again;
  // The first vsnprintf uses up `args`, so a second pass needs its own copy, which each return has
  // to end.
  va_copy(again, args);
  int n = std::vsnprintf(small, sizeof small, format, args);
  std::string text;
  if (n < 0) {
    va_end(again);
    return text;
  }
  if (static_cast<size_t>(n) < sizeof small) {
    text.assign(small, static_cast<size_t>(n));
  } else {
    // vsnprintf also writes a terminating zero: 255 characters fit in `small`, while 256 need a
    // 257-byte string that is then cut back to 256.
    text.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    text.resize(static_cast<size_t>(n));
  }
  va_end(again);
  return text;
}

std::string text_of(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = format_text(format, args);
  va_end(args);
  return text;
}

void Output::outf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = format_text(format, args);
  va_end(args);
  write_out(text);
}

void Output::errf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = format_text(format, args);
  va_end(args);
  write_err(text);
}

void StdioOutput::write_out(std::string_view bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), out_);
}

void StdioOutput::write_err(std::string_view bytes) {
  // What the command printed before the reason shows before it, also where
  // both streams go to one place and the result stream is buffered.
  std::fflush(out_);
  std::fwrite(bytes.data(), 1, bytes.size(), err_);
}

void StdioOutput::flush() {
  std::fflush(out_);
  std::fflush(err_);
}

std::string JoinedOutput::take() {
  std::string taken = std::move(text);
  // A moved-from string has unspecified contents; the clear makes the next text start empty.
  text.clear();
  return taken;
}

Output& null_output() {
  static NullOutput none;
  return none;
}

}  // namespace vfimg
