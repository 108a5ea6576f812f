// Shell mode and SYNC: many commands on one mounted image.
//
// The shell prompts with "\n>", reads a line of at most kMaxShellLine
// characters, prints a line end, splits the line into words and dispatches
// the first word (upper-cased) through the command table. EXIT or QUIT as the
// first word, or the end of input, leaves the innermost shell. A first word
// that names no command hands the line to the host's command interpreter.
#pragma once

#include <string>
#include <vector>

#include "frontend/command_table.h"

namespace vfimg {

// Longest input line; the rest of a longer line is dropped by the host.
inline constexpr size_t kMaxShellLine = 159;

// Splits `line` in place into words and returns pointers to them, followed by
// a null end entry. Outside double quotes a space ends a word; runs of spaces
// yield no words. A double quote toggles quoting, is removed, and starts a
// word, so "" is an empty word; a quote left open runs to the end of the line.
// Tabs are ordinary characters. There is no escape and no word limit: the
// vector grows with the line.
std::vector<char*> split_shell_line(char* line);

// Runs `words` (as split_shell_line returns them, possibly no word at all)
// through the host's command interpreter and waits for it. With COMSPEC
// set the call is exactly interpreter_path, "/C", the words with the first
// upper-cased. Without it a POSIX host's shell runs the words, as typed, joined
// by single spaces: /bin/sh -c "ls -l"; a host without one (Windows) gets the
// same call with the default "command.com". The exit status is ignored; when the
// program cannot be started, "Error: " and the host's reason go to the reason stream.
void pass_to_interpreter(Context& ctx, const std::vector<char*>& words);

// Handles one input line: EXIT/QUIT ends (returns false), a command word is
// dispatched, anything else goes to the interpreter (both return true).
bool run_shell_line(Context& ctx, const std::string& line);

// SHELL: with no argument, loops over input lines until EXIT, QUIT or the end
// of input and returns 1; with any argument returns 0 at once. Nests when
// typed inside the shell.
int shell_mode(Context& ctx, int argc, char** argv);

// SYNC: writes back what changed (reporting "Diskfile unmount error" and
// setting ctx.command_failed when that fails, after which the changes are
// dropped) and mounts the same image anew.
// Returns 1 when the remount succeeds; otherwise prints "Diskfile mount error"
// and returns 0, leaving no image mounted until a later SYNC succeeds.
// Arguments are ignored.
int sync_image(Context& ctx, int argc, char** argv);

}  // namespace vfimg
