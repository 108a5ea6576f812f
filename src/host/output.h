// The Output port: where the core's messages go. The core never writes to a
// process stream itself; it writes through the Output it is handed, which the
// programs point at their standard streams, tests at strings, and callers that
// want silence at nothing. Two streams, as a command line has them: `out` for
// what a command prints as its result, `err` for reasons and warnings.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace vfimg {

class Output {
 public:
  virtual ~Output() = default;

  // Appends the bytes to the result stream; never fails as far as the caller
  // is concerned (a stream that cannot take them loses them).
  virtual void write_out(std::string_view bytes) = 0;
  // Appends the bytes to the reason stream.
  virtual void write_err(std::string_view bytes) = 0;
  // Hands what is buffered on to where it goes (before a prompt, before a
  // child program writes to the same terminal, at exit).
  virtual void flush() {}

  void out(std::string_view bytes) { write_out(bytes); }
  void err(std::string_view bytes) { write_err(bytes); }
  // printf-style forms of out and err.
  void outf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void errf(const char* format, ...) __attribute__((format(printf, 2, 3)));
};

// Writes to two C streams (standard output and error by default); the result
// stream is flushed before each write to the reason stream, so a reason
// follows what it explains wherever the streams go.
class StdioOutput : public Output {
 public:
  explicit StdioOutput(std::FILE* out = stdout, std::FILE* err = stderr) : out_(out), err_(err) {}
  void write_out(std::string_view bytes) override;
  void write_err(std::string_view bytes) override;
  void flush() override;

 private:
  std::FILE* out_;
  std::FILE* err_;
};

// Keeps what was written in two strings, for tests and for callers that show
// the text elsewhere (the browser page).
class StringOutput : public Output {
 public:
  void write_out(std::string_view bytes) override { out_text.append(bytes); }
  void write_err(std::string_view bytes) override { err_text.append(bytes); }
  std::string out_text;
  std::string err_text;
};

// Keeps both streams in one text, in the order they were written, as a
// terminal shows a command's result and reasons together (the browser page's
// log).
class JoinedOutput : public Output {
 public:
  void write_out(std::string_view bytes) override { text.append(bytes); }
  void write_err(std::string_view bytes) override { text.append(bytes); }
  // Everything written since the last take, which empties it.
  std::string take();
  std::string text;
};

// Drops everything.
class NullOutput : public Output {
 public:
  void write_out(std::string_view) override {}
  void write_err(std::string_view) override {}
};

// The text printf would print for `format` and `args`.
std::string format_text(const char* format, va_list args);

// The text printf would print, as a string.
std::string text_of(const char* format, ...) __attribute__((format(printf, 1, 2)));

// One NullOutput that anyone may point at; it holds no state.
Output& null_output();

}  // namespace vfimg
