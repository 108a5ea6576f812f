// Plain line input on standard input and the prompt before it, shared by the
// real hosts; line editing, if any, is the terminal's or the console's own.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace vfimg {

inline void show_prompt(const std::string& prompt) {
  std::fputs(prompt.c_str(), stdout);
  std::fflush(stdout);  // the prompt must show before the host waits for input
}

// Reads up to the line end as plain bytes, keeping at most max_chars of them.
// False at the end of input; EOF with the error flag set is a failed read.
// (Windows' text mode has already turned CR LF into LF and ends at Ctrl-Z.)
inline bool read_stream_line(std::string& line, size_t max_chars) {
  line.clear();
  int ch;
  bool any = false;
  while ((ch = std::getchar()) != EOF) {
    any = true;
    if (ch == '\n') return true;
    if (line.size() < max_chars) line.push_back(static_cast<char>(ch));
  }
  return any;
}

}  // namespace vfimg
