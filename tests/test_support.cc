/*
 * Gives the tests scratch folders, whole-file reads and writes, folder snapshots and several ways
 * to run a program or library code and keep what it printed. A run goes either through run_binary,
 * which starts a separate process, or in process, where the caller supplies the Host and the
 * printed text is collected. In-process collection works at two levels: capture_stdout takes over
 * the real stream, while capture_out swaps an Output pointer. The results come back as a RunOutput
 * or a plain string, so cases can compare them directly.
 */
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include "frontend/command_table.h"
#include "frontend/entry.h"
#include "host/memory_host.h"
#include "tools/disk_tool.h"

namespace vfimg::test {

std::map<std::string, FolderEntry> folder_contents(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  std::map<std::string, FolderEntry> all;
  for (const auto& e : fs::directory_iterator(dir)) {
    // symlink_status does not follow the link, so a link is recorded as a link even when its
    // target is gone. Bytes and target stay empty for other kinds, which therefore compare by type
    // alone.
    FolderEntry t{fs::symlink_status(e.path()).type(), {}, ""};
    if (t.type == fs::file_type::regular) t.bytes = read_file(e.path().string());
    if (t.type == fs::file_type::symlink) t.target = fs::read_symlink(e.path()).string();
    all[e.path().filename().string()] = t;
  }
  return all;
}

TempDir::TempDir() {
  std::random_device rd;
  for (;;) {
    path_ = std::filesystem::temp_directory_path() / ("vfimg-test-" + std::to_string(rd()));
    // create_directory returns false when the folder already exists, so a name in use leads to
    // another draw instead of a shared folder.
    if (std::filesystem::create_directory(path_)) break;
  }
}

TempDir::~TempDir() {
  // The error_code overload reports failure without a filesystem_error, which must not escape a
  // destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened yields an empty vector, the same as an empty file.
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

std::string find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    std::filesystem::path candidate = std::filesystem::path(dir) / name;
    namespace fs = std::filesystem;
    // With ec, a PATH folder that is missing or unreadable counts as no match and the search goes
    // on, where the other overloads would throw.
    std::error_code ec;
    constexpr fs::perms kAnyExec =
        fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    if (!dir.empty() && fs::is_regular_file(candidate, ec) &&
        (fs::status(candidate, ec).permissions() & kAnyExec) != fs::perms::none) {
      return candidate.string();
    }
  }
  return "";
}

std::string find_strace() { return find_program("strace"); }

int count_trace_calls(const std::string& trace, const std::string& call) {
  int n = 0;
  std::istringstream in(trace);
  for (std::string line; std::getline(in, line);) {
    size_t at = line.find_first_not_of("0123456789 ");
    // For "1234 write(1" and "write", at is 5 and the six characters "write(" match. Including the
    // parenthesis keeps "writev(" from counting.
    if (at != std::string::npos && line.compare(at, call.size() + 1, call + "(") == 0) ++n;
  }
  return n;
}

std::string capture_stdout(const std::function<void()>& body) {
  // Text still buffered from before must leave now, or it would land in the capture.
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  body();
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

std::string capture_out(Output*& target, const std::function<void()>& body) {
  StringOutput text;
  Output* before = target;
  target = &text;
  body();
  // text is a local, so target must stop pointing at it before the return.
  target = before;
  return text.out_text;
}

RunOutput run_disk_tool_in_process(Host& host, const std::vector<std::string>& args) {
  StringOutput out;
  RunOutput r;
  r.status = run_disk_tool(host, out, args);
  r.out = out.out_text;
  r.err = out.err_text;
  return r;
}

RunOutput run_in_process(Host& host, const std::vector<std::string>& args) {
  std::vector<std::string> words{"vfimg"};
  words.insert(words.end(), args.begin(), args.end());
  // The pointers lead into the strings of words, so words must not change once argv is filled. The
  // closing null is not counted: two arguments give a count of 3 and four pointers.
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  RunOutput r;
  // A host's read_line shows the shell's prompt on standard output itself,
  // so the streams are captured and the Output writes to them, keeping the
  // prompts in order with the rest.
  StdioOutput out;
  std::fflush(stderr);
  testing::internal::CaptureStderr();
  r.out = capture_stdout(
      [&] { r.status = run_vfimg(host, out, static_cast<int>(words.size()), argv.data()); });
  std::fflush(stderr);
  r.err = testing::internal::GetCapturedStderr();
  return r;
}

std::string usage_text() {
  MemoryHost host;
  MountState m;
  Context ctx{host, m};
  return capture_out(m.out, [&] { show_usage(ctx, 1, nullptr); });
}

std::string hex_dump(const std::vector<uint8_t>& bytes, size_t limit) {
  std::ostringstream s;
  for (size_t i = 0; i < bytes.size() && i < limit; ++i) {
    // Room for two hex digits, a space and the NUL: 0x0A becomes "0A ".
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02X ", bytes[i]);
    s << buf;
  }
  return s.str();
}

std::filesystem::perms permissions_of(const std::string& path) {
  return std::filesystem::status(path).permissions() & std::filesystem::perms::all;
}

}  // namespace vfimg::test
