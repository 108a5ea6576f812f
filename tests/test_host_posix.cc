// Runs a program for the tests on POSIX: through the shell, with the folder,
// environment and standard streams the case asks for.
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "test_support.h"

namespace vfimg::test {

namespace {

std::string shell_quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

void append_word(std::string& cmd, const std::string& word) {
  cmd += ' ';
  cmd += shell_quote(word);
}

}  // namespace

bool on_windows() { return false; }

void set_read_only(const std::string& path, bool read_only) {
  std::filesystem::permissions(path, std::filesystem::perms(read_only ? 0444 : 0644));
}

std::string no_such_file_text() { return std::strerror(ENOENT); }

std::filesystem::perms new_file_permissions() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return static_cast<std::filesystem::perms>(0666 & ~mask);
}

RunOutput run_binary(const std::string& binary, const std::vector<std::string>& args,
                     const std::string& cwd, const std::string& input,
                     const std::vector<std::string>& env) {
  TempDir io;
  std::string in_path = io.file("stdin");
  std::string out_path = io.file("stdout");
  std::string err_path = io.file("stderr");
  write_file(in_path, std::vector<uint8_t>(input.begin(), input.end()));
  // Built by appending, never from temporaries joined with +: GCC 12 at -O3
  // warns (wrongly) about overlapping copies in such chains.
  std::string cmd = "cd " + shell_quote(cwd);
  cmd += " && env";
  for (const std::string& e : env) {
    if (e.find('=') != std::string::npos) continue;
    cmd += " -u";
    append_word(cmd, e);
  }
  // The C locale unless a case sets its own, so stored names are shown as
  // their bytes whatever the locale of the machine running the tests.
  cmd += " LC_ALL=C";
  for (const std::string& e : env) {
    if (e.find('=') != std::string::npos) append_word(cmd, e);
  }
  append_word(cmd, binary);
  for (const std::string& a : args) append_word(cmd, a);
  cmd += " <";
  cmd += shell_quote(in_path);
  cmd += " >";
  cmd += shell_quote(out_path);
  cmd += " 2>";
  cmd += shell_quote(err_path);
  int raw = std::system(cmd.c_str());
  RunOutput r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  std::vector<uint8_t> out = read_file(out_path);
  r.out.assign(out.begin(), out.end());
  r.raw_out = r.out;
  std::vector<uint8_t> err = read_file(err_path);
  r.err.assign(err.begin(), err.end());
  return r;
}

}  // namespace vfimg::test
