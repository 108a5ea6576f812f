#include "test_support.h"

#include <gtest/gtest.h>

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
