// The real vfimg stopped by SIGINT, SIGTERM or SIGPIPE while a SAVE replaces
// stored files. vfimg keeps the default action of these signals: it ends
// where it is, and the write order keeps every state of the DiskFile sound.
// strace delivers each signal on entering every write and every sync of the
// DiskFile in turn (between two of them the DiskFile does not change, so
// these are all the states a signal can leave). A real closed pipe stops
// the run wherever its output first finds the pipe closed, as in
// `vfimg d.d88 SAVE "*.DAT" | head -1`; host names of varied lengths move
// that point.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <random>
#include <string>
#include <vector>

#include "damage_check.h"

namespace vfimg::test {
namespace {

using Files = std::map<std::string, std::vector<uint8_t>>;

std::string replaced_name(int i, size_t length) {
  std::string name = "F" + std::to_string(10 + i);
  name.resize(length, 'x');
  return name + ".DAT";
}

// A 2D disk holding the files a SAVE replaces, and one it leaves alone.
struct Fixture {
  std::vector<uint8_t> disk;
  Files host_files;
};

Fixture replacing_setup(int files, size_t name_length) {
  ImageBuilder b(MediaType::k2D, "SIGNALS");
  b.add_file("KEEP.BAS", pattern_bytes(3000, 1));
  Fixture s;
  for (int i = 0; i < files; ++i) {
    std::string name = replaced_name(i, name_length);
    b.add_file(name, pattern_bytes(1500 + 700 * (i % 4), static_cast<uint8_t>(i)));
    s.host_files[name] = pattern_bytes(2100 + 900 * (i % 3), static_cast<uint8_t>(100 + i));
  }
  s.disk = b.bytes();
  return s;
}

std::vector<uint8_t> undisturbed(const Fixture& s) {
  MemoryHost host;
  host.files = s.host_files;
  host.files[kDisk] = s.disk;
  RunOutput r = run_in_process(host, {kDisk, "SAVE", "*.DAT"});
  EXPECT_EQ(r.status, 0) << r.out;
  return host.files[kDisk];
}

// Runs `program` with `args` in a fresh folder holding the fixture.
struct Outcome {
  RunOutput run;
  std::vector<uint8_t> disk;
};

Outcome run_save(const Fixture& s, const std::string& program, std::vector<std::string> args) {
  TempDir dir;
  write_file(dir.file(kDisk), s.disk);
  for (const auto& [name, bytes] : s.host_files) write_file(dir.file(name), bytes);
  Outcome r;
  r.run = run_binary(program, args, dir.path().string(), "", {"ASAN_OPTIONS=detect_leaks=0"});
  r.disk = read_file(dir.file(kDisk));
  return r;
}

TEST(Signals, InterruptAndTerminateAtEveryWriteAndSyncLeaveASoundImage) {
  const std::string strace = find_strace();
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  {
    TempDir dir;
    RunOutput probe = run_binary(strace, {"-o", "/dev/null", "true"}, dir.path().string());
    if (probe.status != 0) GTEST_SKIP() << "strace cannot trace here: " << probe.err;
  }
  const Fixture s = replacing_setup(6, 5);
  const std::vector<uint8_t> done = undisturbed(s);
  const DamageCheck check(s.disk, done);
  const std::vector<std::string> traced{"-o", "/dev/null", "-P", kDisk};
  Outcome clean = run_save(
      s, strace, {"-c", "-o", "summary", "-P", kDisk, VFIMG_BINARY, kDisk, "SAVE", "*.DAT"});
  ASSERT_EQ(clean.run.status, 0) << clean.run.out;
  ASSERT_TRUE(clean.disk == done);
  int stopped_early = 0, points = 0;
  for (const char* signal : {"INT", "TERM", "PIPE"}) {
    for (const char* call : {"write", "fsync"}) {
      for (int k = 1;; ++k) {
        SCOPED_TRACE(std::string("SIG") + signal + " on entering DiskFile " + call + " " +
                     std::to_string(k));
        std::vector<std::string> args = traced;
        args.insert(args.end(), {"-e",
                                 std::string("inject=") + call + ":signal=" + signal +
                                     ":when=" + std::to_string(k),
                                 VFIMG_BINARY, kDisk, "SAVE", "*.DAT"});
        Outcome r = run_save(s, strace, args);
        if (r.run.status == 0) break;  // fewer than k such calls: the run went through
        ++points;
        stopped_early += r.disk != done;
        check.expect_sound(r.disk, r.run.out);
      }
    }
  }
  EXPECT_GT(stopped_early, 0) << "no signal stopped the run before its end";
  std::printf("%d signal points, %d left the image before the SAVE's end\n", points, stopped_early);
  RecordProperty("signal_points", points);
}

// Runs vfimg on the fixture with standard output a pipe that no process
// reads: the pipe is closed before vfimg starts, so the first time vfimg
// flushes its output it gets SIGPIPE. Returns the disk and the signal that
// ended vfimg (0 when it exited).
std::pair<std::vector<uint8_t>, int> save_into_closed_pipe(const Fixture& s) {
  TempDir dir;
  write_file(dir.file(kDisk), s.disk);
  for (const auto& [name, bytes] : s.host_files) write_file(dir.file(name), bytes);
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  close(fds[0]);
  pid_t child = fork();
  if (child == 0) {
    if (chdir(dir.path().c_str()) != 0) _exit(126);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 2);
    dup2(fds[1], 1);
    execl(VFIMG_BINARY, VFIMG_BINARY, kDisk, "SAVE", "*.DAT", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  int status = 0;
  waitpid(child, &status, 0);
  return {read_file(dir.file(kDisk)), WIFSIGNALED(status) ? WTERMSIG(status) : 0};
}

TEST(Signals, AClosedOutputPipeLeavesASoundImage) {
  std::mt19937 random(11);
  int stopped_early = 0;
  const int kTrials = 12;
  for (int trial = 0; trial < kTrials; ++trial) {
    // Output lines of about twice the name length: the 4 KiB output buffer
    // first fills after 8 to 30 files.
    const size_t name_length = 60 + random() % 180;
    SCOPED_TRACE("host names of " + std::to_string(name_length) + " characters");
    const Fixture s = replacing_setup(30, name_length);
    const std::vector<uint8_t> done = undisturbed(s);
    auto [disk, signal] = save_into_closed_pipe(s);
    EXPECT_EQ(signal, SIGPIPE);
    stopped_early += disk != done;
    DamageCheck(s.disk, done).expect_sound(disk, "");
  }
  EXPECT_GT(stopped_early, 0) << "no closed pipe stopped the SAVE before its end";
  std::printf("%d of %d closed pipes stopped the SAVE before its end\n", stopped_early, kTrials);
}

}  // namespace
}  // namespace vfimg::test
