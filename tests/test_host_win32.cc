// Runs a program for the tests on Windows: CreateProcess with one command
// line, the folder, environment and standard streams the case asks for.
#define WIN32_LEAN_AND_MEAN
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <map>

#include "test_support.h"

namespace vfimg::test {
namespace {

// A program that runs longer than this is taken as hung and ended, so one
// faulty case cannot hold the whole suite.
constexpr DWORD kHangMilliseconds = 60000;

// Quotes one argument by the C runtime's rules: a run of backslashes is
// literal unless a double quote follows it.
std::string runtime_quote(const std::string& arg) {
  std::string q = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    q.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    q += c;
  }
  q.append(2 * backslashes, '\\');
  return q + "\"";
}

// Quotes one argument for vfimg's own splitting of its command line: single
// quotes keep everything as it is; an argument that holds one goes in double
// quotes, where only the caret escape still acts.
std::string dos_quote(const std::string& arg) {
  if (arg.find('\'') == std::string::npos) return "'" + arg + "'";
  std::string q = "\"";
  for (char c : arg) {
    if (c == '^' || c == '"') q += '^';
    q += c;
  }
  return q + "\"";
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// This process's environment with `changes` applied, as CreateProcess takes
// it: NAME=value entries, each ended by NUL, and one more NUL.
std::string environment_block(const std::vector<std::string>& changes) {
  std::map<std::string, std::string> vars;  // by upper-case name: names ignore case
  char* block = GetEnvironmentStringsA();
  for (const char* e = block; *e != '\0'; e += std::strlen(e) + 1) {
    std::string entry = e;
    size_t eq = entry.find('=', 1);  // "=C:=C:\..." entries start with '='
    if (eq != std::string::npos) vars[upper(entry.substr(0, eq))] = entry;
  }
  FreeEnvironmentStringsA(block);
  for (const std::string& change : changes) {
    size_t eq = change.find('=');
    if (eq == std::string::npos)
      vars.erase(upper(change));
    else
      vars[upper(change.substr(0, eq))] = change;
  }
  std::string out;
  for (const auto& [name, entry] : vars) out += entry + '\0';
  return out + '\0';
}

HANDLE inheritable_file(const std::string& path, bool write) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return CreateFileA(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                     write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::string text_of(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// A Windows program's lines end in CR LF; the tables compare LF lines.
std::string without_cr(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
  }
  return out;
}

}  // namespace

void set_windows_attributes(const std::string& path, bool hidden, bool system, bool read_only) {
  DWORD attributes = (hidden ? FILE_ATTRIBUTE_HIDDEN : 0) | (system ? FILE_ATTRIBUTE_SYSTEM : 0) |
                     (read_only ? FILE_ATTRIBUTE_READONLY : 0);
  ASSERT_TRUE(
      SetFileAttributesA(path.c_str(), attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL))
      << path;
}

void set_read_only(const std::string& path, bool read_only) {
  set_windows_attributes(path, false, false, read_only);
}

RunOutput run_command_line(const std::string& program, const std::string& line,
                           const std::string& cwd, const std::string& input,
                           const std::vector<std::string>& env) {
  TempDir io;
  write_file(io.file("stdin"), std::vector<uint8_t>(input.begin(), input.end()));
  HANDLE in = inheritable_file(io.file("stdin"), false);
  HANDLE out = inheritable_file(io.file("stdout"), true);
  HANDLE err = inheritable_file(io.file("stderr"), true);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process{};
  std::string command = line;
  std::string environment = environment_block(env);
  RunOutput r;
  if (CreateProcessA(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, environment.data(),
                     cwd.c_str(), &startup, &process)) {
    if (WaitForSingleObject(process.hProcess, kHangMilliseconds) != WAIT_OBJECT_0) {
      TerminateProcess(process.hProcess, 124);
      WaitForSingleObject(process.hProcess, INFINITE);
    }
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    r.status = static_cast<int>(code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  CloseHandle(in);
  CloseHandle(out);
  CloseHandle(err);
  r.raw_out = text_of(read_file(io.file("stdout")));
  r.out = without_cr(r.raw_out);
  r.err = without_cr(text_of(read_file(io.file("stderr"))));
  return r;
}

bool on_windows() { return true; }

namespace {
std::string system_text(DWORD code) {
  char* text = nullptr;
  DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message = n != 0 && text != nullptr ? std::string(text, n) : "";
  if (text != nullptr) LocalFree(text);
  while (!message.empty() &&
         (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
    message.pop_back();
  }
  return message;
}
}  // namespace

std::string no_such_file_text() { return system_text(ERROR_FILE_NOT_FOUND); }

// Windows keeps no umask; a new file is writable by whoever may open it.
std::filesystem::perms new_file_permissions() { return std::filesystem::perms(0666); }

RunOutput run_binary(const std::string& binary, const std::vector<std::string>& args,
                     const std::string& cwd, const std::string& input,
                     const std::vector<std::string>& env) {
  // vfimg splits its command line itself; other programs leave it to the C
  // runtime.
  auto quote = binary == VFIMG_BINARY ? dos_quote : runtime_quote;
  std::string line = runtime_quote(binary);
  for (const std::string& a : args) line += " " + quote(a);
  return run_command_line(binary, line, cwd, input, env);
}

}  // namespace vfimg::test
