// The real vfimg killed with SIGKILL at every write to its DiskFile, in turn,
// while a shell session stores, deletes and cleans many files and writes
// them back with SYNC. strace stops the program on entering its k-th write to the
// DiskFile (its path filter keeps every other write out of the count, which
// the test checks in strace's log) and delivers the signal there, so that
// write and everything after it never happen (a kill at a step's first write
// must leave the step's starting bytes, which shows it). Whatever k, the
// DiskFile left behind must mount and check sound against the states the
// session commits before and after the step that k falls in: every file
// holds its version of one of the two states, once the next open has rolled
// back a write-back the kill cut short (from the journal beside the DiskFile).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "damage_check.h"
#include "diskfile/journal.h"

namespace vfimg::test {
namespace {

using Files = std::map<std::string, std::vector<uint8_t>>;

// A session in steps; each step's lines end with SYNC, except the last's,
// which end with EXIT. Every step's end is a state the DiskFile commits to.
// Files are deleted and stored again within one write-back, and CLEAN fills
// the clusters of a file deleted just before it and moves entries up over
// the deleted ones, both of which need the journal.
const std::vector<std::vector<std::string>> kSteps = {
    {"SAVE A*.DAT", "BSAVE CODE.BIN,&HC000", "SYNC"},
    {"KILL A2.DAT", "KILL OLD1.DAT", "SAVE B*.DAT", "SYNC"},
    {"SAVE A1.DAT", "KILL CODE.BIN", "SAVE C*.DAT", "CHMOD +P B1.DAT", "KILL OLD2.DAT", "SYNC"},
    {"SAVE F1.BIG", "KILL B1.DAT", "SAVE F2.BIG", "SYNC"},
    {"KILL C1.DAT", "CLEAN E5", "SYNC"},
    {"KILL A*.DAT", "SAVE D*.DAT", "NAME B2.DAT E.DAT", "KILL F1.BIG", "SAVE A3.DAT", "EXIT"},
};
// From this step on the session holds a refused KILL of a write-protected
// file, so it ends with the failure status.
constexpr size_t kStepThatRefusesAKill = 4;

int session_status(size_t steps) { return steps >= kStepThatRefusesAKill ? 254 : 0; }

std::vector<uint8_t> start_disk() {
  ImageBuilder b(MediaType::k2D, "KILLS");
  b.add_file("OLD1.DAT", pattern_bytes(4500, 1));
  b.add_file("KEEP.BAS", pattern_bytes(3000, 2));
  b.add_file("OLD2.DAT", pattern_bytes(700, 3));
  return b.bytes();
}

// Sizes around sector and cluster (2048 bytes) ends, some over several tracks.
const Files kHostFiles = {
    {"A1.DAT", pattern_bytes(2500, 11)},  {"A2.DAT", pattern_bytes(6000, 12)},
    {"A3.DAT", pattern_bytes(256, 13)},   {"CODE.BIN", pattern_bytes(1800, 14)},
    {"B1.DAT", pattern_bytes(4100, 15)},  {"B2.DAT", pattern_bytes(9000, 16)},
    {"C1.DAT", pattern_bytes(5000, 17)},  {"C2.DAT", pattern_bytes(2048, 18)},
    {"C3.DAT", pattern_bytes(1, 19)},     {"D1.DAT", pattern_bytes(12000, 20)},
    {"D2.DAT", pattern_bytes(2049, 21)},  {"D3.DAT", {}},
    {"F1.BIG", pattern_bytes(40000, 22)}, {"F2.BIG", pattern_bytes(30000, 23)},
};

std::string session_input(size_t steps) {
  std::string input;
  for (size_t s = 0; s < steps; ++s) {
    for (const std::string& line : kSteps[s]) input += line + "\n";
  }
  if (steps < kSteps.size()) input += "EXIT\n";
  return input;
}

// The session's first `steps` steps run in process: the DiskFile they commit
// and the number of DiskFile writes that took.
struct Committed {
  std::vector<uint8_t> disk;
  int writes = 0;
};

Committed run_steps(const std::vector<uint8_t>& disk, size_t steps) {
  MemoryHost host;
  host.files = kHostFiles;
  host.files[kDisk] = disk;
  std::istringstream lines(session_input(steps));
  for (std::string line; std::getline(lines, line);) host.input_lines.push_back(line);
  RunOutput r = run_in_process(host, {kDisk, "SHELL"});
  EXPECT_EQ(r.status, session_status(steps)) << r.out;
  return {host.files[kDisk], host.count_calls(std::string("write ") + kDisk + " ")};
}

struct Traced {
  RunOutput run;
  std::string trace;
  std::vector<uint8_t> disk;
  bool journal_left = false;                  // beside the DiskFile
  std::vector<uint8_t> disk_after_next_open;  // after any rollback from it
};

// What the next open does to the DiskFile `path`: rolls back from a journal
// left beside it.
void open_again(const std::string& path) {
  std::unique_ptr<Host> host = make_system_host();
  FileHandle h = host->open(path, OpenMode::kReadWrite);
  ASSERT_NE(h, kNoFile);
  StringOutput out;
  EXPECT_NE(recover_journal(*host, path, h, true, out, "vfimg"), JournalRecovery::kFailed)
      << out.err_text;
  host->close(h);
}

// Runs the whole session in the real binary under strace in a fresh folder;
// with kill_at > 0 the kill_at-th write to the DiskFile gets SIGKILL.
Traced run_traced(const std::string& strace, const std::vector<uint8_t>& disk, int kill_at) {
  TempDir dir;
  write_file(dir.file(kDisk), disk);
  for (const auto& [name, bytes] : kHostFiles) write_file(dir.file(name), bytes);
  std::vector<std::string> args{"-f", "-o", dir.file("trace"), "-e", "trace=write,pwrite64,writev",
                                "-P", kDisk};
  if (kill_at > 0) {
    args.push_back("-e");
    args.push_back("inject=pwrite64:signal=KILL:when=" + std::to_string(kill_at));
  }
  args.insert(args.end(), {VFIMG_BINARY, kDisk, "SHELL"});
  Traced t;
  // LeakSanitizer cannot work in a traced process; the other checks can.
  t.run = run_binary(strace, args, dir.path().string(), session_input(kSteps.size()),
                     {"ASAN_OPTIONS=detect_leaks=0"});
  std::vector<uint8_t> log = read_file(dir.file("trace"));
  t.trace.assign(log.begin(), log.end());
  t.disk = read_file(dir.file(kDisk));
  t.journal_left = std::filesystem::exists(dir.file(journal_path(kDisk)));
  open_again(dir.file(kDisk));
  t.disk_after_next_open = read_file(dir.file(kDisk));
  return t;
}

TEST(InterruptedRun, KilledAtEveryDiskFileWriteLeavesASoundImage) {
  const std::string strace = find_strace();
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  {
    TempDir dir;
    RunOutput probe = run_binary(strace, {"-o", "/dev/null", "true"}, dir.path().string());
    if (probe.status != 0) GTEST_SKIP() << "strace cannot trace here: " << probe.err;
  }
  const std::vector<uint8_t> before = start_disk();
  std::vector<Committed> commits{{before, 0}};
  for (size_t s = 1; s <= kSteps.size(); ++s) commits.push_back(run_steps(before, s));
  const int total = commits.back().writes;
  std::vector<DamageCheck> checks;
  for (size_t s = 1; s < commits.size(); ++s) {
    checks.emplace_back(commits[s - 1].disk, commits[s].disk);
  }

  // The undisturbed session in the binary writes as the in-process one does,
  // through pwrite(2) alone, and commits the same bytes.
  Traced whole = run_traced(strace, before, 0);
  ASSERT_EQ(whole.run.status, session_status(kSteps.size())) << whole.run.out << whole.run.err;
  ASSERT_EQ(count_trace_calls(whole.trace, "pwrite64"), total) << whole.trace;
  ASSERT_EQ(count_trace_calls(whole.trace, "write"), 0);
  ASSERT_EQ(count_trace_calls(whole.trace, "writev"), 0);
  ASSERT_TRUE(whole.disk == commits.back().disk);
  ASSERT_FALSE(whole.journal_left);

  size_t step = 1;
  int rolled_back = 0;
  for (int k = 1; k <= total; ++k) {
    while (commits[step].writes < k) ++step;
    SCOPED_TRACE("killed at DiskFile write " + std::to_string(k) + " of " + std::to_string(total) +
                 ", in step " + std::to_string(step));
    Traced t = run_traced(strace, before, k);
    // k - 1 writes went through; the k-th was entered and never returned.
    ASSERT_NE(t.trace.find("+++ killed by SIGKILL +++"), std::string::npos) << t.trace;
    EXPECT_EQ(count_trace_calls(t.trace, "pwrite64"), k) << t.trace;
    // strace pads a short call line with blanks before its result.
    EXPECT_NE(t.trace.find(" = ?\n"), std::string::npos) << t.trace;
    ASSERT_EQ(t.disk.size(), before.size());
    const std::vector<uint8_t>& disk = t.disk_after_next_open;
    rolled_back += t.journal_left;
    if (k == commits[step - 1].writes + 1) {
      EXPECT_TRUE(disk == commits[step - 1].disk) << "a commit was not kept whole";
    }
    checks[step - 1].expect_sound(disk, t.run.out);
  }
  // The replacing stores and CLEAN's moves write under the journal.
  EXPECT_GT(rolled_back, 0);
  RecordProperty("kill_points", total);
}

}  // namespace
}  // namespace vfimg::test
