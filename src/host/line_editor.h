// Line input at a terminal for the POSIX host: a line editor with history
// when the build has one, and the catching of interrupts typed at the prompt.
#pragma once

#include <memory>
#include <string>

namespace vfimg {

// While an InterruptCatcher lives, an interrupt (SIGINT, Ctrl-C at the
// terminal) only sets its flag and breaks off a blocking read with EINTR,
// instead of ending the process with its changes unwritten. Not nested.
class InterruptCatcher {
 public:
  InterruptCatcher();
  ~InterruptCatcher();
  InterruptCatcher(const InterruptCatcher&) = delete;
  InterruptCatcher& operator=(const InterruptCatcher&) = delete;
  bool caught() const;
  void reset();
};

// Reads lines from a terminal on standard input, editing them on standard
// output.
class LineEditor {
 public:
  virtual ~LineEditor() = default;
  // Shows `prompt` and reads one edited line, cut to max_chars bytes, without
  // its line end; lines holding more than spaces go into the history. An
  // interrupt drops the line being typed and asks again. Returns false at the
  // end of input (Ctrl-D on an empty line) or when the terminal fails.
  virtual bool read_line(const std::string& prompt, std::string& line, size_t max_chars) = 0;
};

// Name of the environment variable that names a history file. Unset or
// empty: the history lives only as long as the run.
inline constexpr const char* kHistoryFileVariable = "VFIMG_HISTORY";

// The line editor of this build, or nullptr when it was built without one.
// Call with the user's character set already in effect (LC_CTYPE).
std::unique_ptr<LineEditor> make_line_editor();

}  // namespace vfimg
