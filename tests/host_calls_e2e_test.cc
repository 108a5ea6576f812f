// The system calls the real vfimg makes, counted by strace: the DiskFile is
// read and written only at offsets given in the call (no seek), and LOAD
// writes each host file with a handful of calls and its bytes in one write.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "disk_inspect.h"
#include "fs/image_builder.h"
#include "test_support.h"

namespace vfimg::test {
namespace {

// The calls of a strace log, without process ids.
std::vector<std::string> call_lines(const std::string& trace) {
  std::vector<std::string> calls;
  std::istringstream in(trace);
  for (std::string line; std::getline(in, line);) {
    size_t at = line.find_first_not_of("0123456789 ");
    if (at == std::string::npos || line.compare(at, 3, "+++") == 0) continue;
    calls.push_back(line.substr(at));
  }
  return calls;
}

int count_starting(const std::vector<std::string>& calls, const std::string& name) {
  int n = 0;
  for (const std::string& c : calls) n += c.rfind(name + "(", 0) == 0;
  return n;
}

class HostCalls : public testing::Test {
 protected:
  void SetUp() override {
    strace = find_strace();
    if (strace.empty()) GTEST_SKIP() << "strace is not installed";
    RunOutput probe = run_binary(strace, {"-o", "/dev/null", "true"}, dir.path().string());
    if (probe.status != 0) GTEST_SKIP() << "strace cannot trace here: " << probe.err;
  }
  // Runs vfimg on disk.d88 with `words`, tracing only calls on `paths`.
  std::vector<std::string> traced(const std::vector<std::string>& paths,
                                  const std::vector<std::string>& words) {
    std::vector<std::string> args{"-f", "-o", dir.file("trace")};
    for (const std::string& p : paths) args.insert(args.end(), {"-P", p});
    args.push_back(VFIMG_BINARY);
    args.push_back("disk.d88");
    args.insert(args.end(), words.begin(), words.end());
    RunOutput run =
        run_binary(strace, args, dir.path().string(), "", {"ASAN_OPTIONS=detect_leaks=0"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    std::vector<uint8_t> log = read_file(dir.file("trace"));
    return call_lines(std::string(log.begin(), log.end()));
  }
  std::string strace;
  TempDir dir;
};

TEST_F(HostCalls, TheDiskFileIsReadAndWrittenAtOffsetsWithoutSeeks) {
  ImageBuilder b(MediaType::k2HD);
  b.add_file("A.DAT", pattern_bytes(30000, 1));
  write_file(dir.file("disk.d88"), b.bytes());
  write_file(dir.file("NEW.DAT"), pattern_bytes(9000, 2));
  for (const auto& words : std::vector<std::vector<std::string>>{
           {"LOAD", "A.DAT"}, {"SAVE", "NEW.DAT"}, {"KILL", "A.DAT"}}) {
    SCOPED_TRACE(words[0]);
    std::vector<std::string> calls = traced({"disk.d88"}, words);
    EXPECT_GT(count_starting(calls, "pread64"), 0);
    EXPECT_EQ(count_starting(calls, "lseek"), 0);
    EXPECT_EQ(count_starting(calls, "read"), 0);
    EXPECT_EQ(count_starting(calls, "write"), 0);
    if (words[0] != "LOAD") {
      EXPECT_GT(count_starting(calls, "pwrite64"), 0);
    }
  }
}

// Stat and lstat of the name, create the temporary file, one write, its
// sync, close, rename: seven calls, whatever the size (up to 64 KiB); the
// folder's sync after the rename names only the folder. A file that replaces
// another takes four more: whether this user may write it (two) and giving
// the new file the old one's permission bits (two).
TEST_F(HostCalls, LoadWritesEachHostFileInOneWriteOfSevenCalls) {
  const struct {
    const char* name;
    size_t size;
    bool replaces;
    size_t calls;
  } files[] = {{"ONE.DAT", 256, false, 7},
               {"TWO.DAT", 2 * 26 * 256, false, 7},
               {"BIG.DAT", 234 * 256, false, 7},
               {"OLD.DAT", 20 * 256, true, 11}};
  ImageBuilder b(MediaType::k2HD);
  for (const auto& f : files) {
    b.add_file(f.name, pattern_bytes(f.size, 3));
    if (f.replaces) write_file(dir.file(f.name), pattern_bytes(10, 4));
  }
  write_file(dir.file("disk.d88"), b.bytes());
  // The temporary names are random, so every call is traced.
  std::vector<std::string> calls = traced({}, {"LOAD", "*.DAT"});
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    std::vector<std::string> of_file;
    bool writing = false;
    for (const std::string& c : calls) {
      bool names_it = c.find(std::string("\"") + f.name + "\"") != std::string::npos ||
                      c.find(std::string(".vfimg-") + f.name) != std::string::npos;
      if (names_it && c.rfind("openat(", 0) == 0) writing = true;
      bool on_it =
          c.rfind("write(", 0) == 0 || c.rfind("fsync(", 0) == 0 || c.rfind("close(", 0) == 0;
      if (names_it || (writing && on_it)) {
        of_file.push_back(c);
      }
      if (c.rfind("close(", 0) == 0) writing = false;
    }
    std::string all;
    for (const std::string& c : of_file) all += c + "\n";
    EXPECT_LE(of_file.size(), f.calls) << all;
    EXPECT_EQ(count_starting(of_file, "write"), 1) << all;
    EXPECT_EQ(read_file(dir.file(f.name)), pattern_bytes(f.size, 3));
  }
}

}  // namespace
}  // namespace vfimg::test
