#include "test_support.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include "frontend/commands.h"
#include "frontend/entry.h"
#include "host/memory_host.h"

namespace vfimg::test {

TempDir::TempDir() {
  std::random_device rd;
  for (;;) {
    path_ = std::filesystem::temp_directory_path() / ("vfimg-test-" + std::to_string(rd()));
    if (std::filesystem::create_directory(path_)) break;
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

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
  std::vector<uint8_t> err = read_file(err_path);
  r.err.assign(err.begin(), err.end());
  return r;
}

RunOutput run_vfimg_binary(const std::vector<std::string>& args, const std::string& cwd,
                           const std::string& input, const std::vector<std::string>& env) {
  return run_binary(VFIMG_BINARY, args, cwd, input, env);
}

std::string capture_stdout(const std::function<void()>& body) {
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  body();
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

RunOutput run_in_process(Host& host, const std::vector<std::string>& args) {
  std::vector<std::string> words{"vfimg"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  RunOutput r;
  r.out = capture_stdout(
      [&] { r.status = run_vfimg(host, static_cast<int>(words.size()), argv.data()); });
  return r;
}

std::string usage_text() {
  MemoryHost host;
  MountState m;
  Context ctx{host, m};
  return capture_stdout([&] { show_usage(ctx, 1, nullptr); });
}

std::string hex_dump(const std::vector<uint8_t>& bytes, size_t limit) {
  std::ostringstream s;
  for (size_t i = 0; i < bytes.size() && i < limit; ++i) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02X ", bytes[i]);
    s << buf;
  }
  return s.str();
}

}  // namespace vfimg::test
