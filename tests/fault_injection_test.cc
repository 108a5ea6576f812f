// Every writing command, run once for every host file call it makes with
// exactly that call failing (an error, a short transfer, no byte moved; once,
// or from that call on). Whatever fails, the run either reports the failure
// and leaves a DiskFile that mounts and checks no worse than before, or
// reports success and leaves exactly what the undisturbed run leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "damage_check.h"
#include "diskfile/journal.h"
#include "support/fault_host.h"

namespace vfimg::test {
namespace {

using Files = std::map<std::string, std::vector<uint8_t>>;

// What the command prints when a call on one of its host files fails, by the
// call's verb ("open", "length", "read", ...).
using HostMessages = std::map<std::string, std::string>;

struct FaultCase {
  std::string name;
  std::function<std::vector<uint8_t>()> disk;
  std::vector<std::string> words;  // after the DiskFile path
  Files host_files = {};
  std::vector<std::string> input = {};  // shell lines
  HostMessages host_messages = {};
  // Texts of which the output must hold one when a DiskFile call fails after
  // the mount: the write-back's own, and the command's when a track switch
  // inside it fails.
  std::vector<std::string> disk_messages = {"Diskfile unmount error\n"};
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

struct Outcome {
  RunOutput run;
  Files files;
  std::vector<std::string> calls;
};

MemoryHost host_for(const FaultCase& c, const std::vector<uint8_t>& disk) {
  MemoryHost host;
  host.files = c.host_files;
  host.files[kDisk] = disk;
  host.input_lines.assign(c.input.begin(), c.input.end());
  return host;
}

// Runs the case with call n failing (n = 0: no fault) and checks what holds
// for every run, whatever failed.
Outcome run_case(const FaultCase& c, const std::vector<uint8_t>& disk, long n, Fault fault,
                 bool persistent) {
  MemoryHost memory = host_for(c, disk);
  FaultHost host(memory);
  host.fail_at(n, fault, persistent);
  std::vector<std::string> args{kDisk};
  args.insert(args.end(), c.words.begin(), c.words.end());
  Outcome o{run_in_process(host, args), memory.files, memory.file_calls};
  EXPECT_EQ(memory.open_handles(), 0) << "a host file was left open";
  EXPECT_TRUE(memory.misuse.empty()) << memory.misuse.front();
  return o;
}

std::string verb_of(const std::string& call) { return call.substr(0, call.find(' ')); }
std::string path_of(const std::string& call) {
  size_t from = call.find(' ') + 1;
  return call.substr(from, call.find(' ', from) - from);
}

// Whether read call n of the log, on a host file read from its start without
// seeks, finds the file's end (so moving no byte is what it does anyway).
bool reads_at_end(const std::vector<std::string>& calls, size_t n, const Files& files) {
  const std::string path = path_of(calls[n - 1]);
  auto file = files.find(path);
  if (path == kDisk || file == files.end()) return false;
  size_t consumed = 0;
  for (size_t i = 0; i + 1 < n; ++i) {
    if (path_of(calls[i]) != path) continue;
    if (verb_of(calls[i]) == "open") consumed = 0;
    if (verb_of(calls[i]) == "read") {
      size_t asked = std::stoul(calls[i].substr(calls[i].rfind(' ') + 1));
      consumed += std::min(asked, file->second.size() - consumed);
    }
  }
  return consumed == file->second.size();
}

bool holds_any(const std::string& out, const std::vector<std::string>& texts) {
  return std::any_of(texts.begin(), texts.end(),
                     [&](const std::string& t) { return out.find(t) != std::string::npos; });
}

std::string joined(const std::vector<std::string>& texts) {
  std::string all;
  for (const std::string& t : texts) all += "[" + t + "] ";
  return all;
}

// The outcomes a failing call n of the undisturbed run's log may have.
struct Expectation {
  std::vector<std::string> messages;
  std::set<int> statuses;
  void add(const Expectation& other) {
    messages.insert(messages.end(), other.messages.begin(), other.messages.end());
    statuses.insert(other.statuses.begin(), other.statuses.end());
  }
};

Expectation expectation_for(const FaultCase& c, const std::vector<std::string>& calls, size_t n,
                            size_t mount_calls) {
  const std::string& call = calls[n - 1];
  if (path_of(call) == kDisk && n == 1) return {{"Diskfile open error\n"}, {255}};
  if (path_of(call) == kDisk && n <= mount_calls) return {{"Diskfile mount error\n"}, {255}};
  if (path_of(call) == kDisk) return {c.disk_messages, {254}};
  // Looking for a journal is part of opening the DiskFile; writing one, of
  // writing the DiskFile.
  if (path_of(call) == journal_path(kDisk) && n <= mount_calls) {
    return {{"Diskfile open error\n"}, {255}};
  }
  if (path_of(call) == journal_path(kDisk)) return {c.disk_messages, {254}};
  auto it = c.host_messages.find(verb_of(call));
  if (it != c.host_messages.end()) return {{it->second}, {254}};
  return {};  // a call whose failure must not change the outcome
}

class FaultInjection : public testing::TestWithParam<FaultCase> {};

TEST_P(FaultInjection, EveryFailingCallIsReportedAndLosesNothing) {
  const FaultCase& c = GetParam();
  const std::vector<uint8_t> disk_before = c.disk();
  const Outcome clean = run_case(c, disk_before, 0, Fault::kError, false);
  ASSERT_EQ(clean.run.status, 0) << clean.run.out;
  const std::vector<uint8_t>& disk_done = clean.files.at(kDisk);
  ASSERT_NE(disk_done, disk_before) << "the undisturbed run wrote nothing";
  const DamageCheck check(disk_before, disk_done, Torn::kAnywhere);
  // Calls of mounting alone: a run of a command that touches nothing, on the
  // same image.
  MemoryHost probe = host_for(c, disk_before);
  std::vector<std::string> probe_args{kDisk};
  if (c.words[0].find(':') != std::string::npos) probe_args.push_back(c.words[0]);
  probe_args.push_back("USAGE");
  run_in_process(probe, probe_args);
  const size_t mount_calls = probe.file_calls.size() - 1;  // without the final close
  const size_t points = clean.calls.size();

  const struct {
    Fault fault;
    bool persistent;
    const char* label;
  } kinds[] = {
      {Fault::kError, false, "error once"},        {Fault::kShort, false, "short once"},
      {Fault::kNothing, false, "nothing once"},    {Fault::kError, true, "error from then on"},
      {Fault::kShort, true, "short from then on"}, {Fault::kNothing, true, "nothing from then on"},
  };
  for (const auto& kind : kinds) {
    for (size_t n = 1; n <= points; ++n) {
      const std::string& call = clean.calls[n - 1];
      SCOPED_TRACE(c.name + ": call " + std::to_string(n) + " of " + std::to_string(points) + " (" +
                   call + ") fails: " + kind.label);
      Outcome o = run_case(c, disk_before, static_cast<long>(n), kind.fault, kind.persistent);
      const std::vector<uint8_t>& disk_after = o.files.at(kDisk);
      ASSERT_EQ(disk_after.size(), disk_before.size());
      EXPECT_TRUE(std::equal(disk_before.begin(), disk_before.begin() + kImageHeaderSize,
                             disk_after.begin()))
          << "the ImageHeader changed";
      for (const auto& [name, bytes] : c.host_files) {
        EXPECT_EQ(o.files.at(name), bytes) << "host file " << name << " changed";
      }
      // Only a short transfer, which is continued, a read that moves nothing
      // at the end of a file, and a failed close are harmless; any other
      // failure must reach the exit status.
      const std::string verb = verb_of(call);
      const bool harmless = verb == "close" ||
                            (kind.fault == Fault::kShort && (verb == "read" || verb == "write")) ||
                            (kind.fault == Fault::kNothing && verb == "read" &&
                             reads_at_end(clean.calls, n, c.host_files));
      EXPECT_TRUE(harmless || o.run.status != 0) << "a failure went unreported:\n" << o.run.out;
      if (o.run.status == 0) {
        // Reported success: exactly the undisturbed run's result.
        EXPECT_EQ(o.run.out, clean.run.out);
        EXPECT_TRUE(disk_after == disk_done) << "success, but other bytes were left";
        continue;
      }
      // Reported failure: the message of the call that failed first with an
      // effect. A fault that lasts may fail harmless calls before one that
      // matters, so any later call of the undisturbed run may be the one.
      Expectation e = expectation_for(c, clean.calls, n, mount_calls);
      for (size_t m = n + 1; kind.persistent && m <= points; ++m) {
        e.add(expectation_for(c, clean.calls, m, mount_calls));
      }
      EXPECT_EQ(e.statuses.count(o.run.status), 1u) << o.run.out;
      EXPECT_TRUE(holds_any(o.run.out, e.messages))
          << "expected one of " << joined(e.messages) << "in:\n"
          << o.run.out;
      check.expect_sound(disk_after, o.run.out);
    }
  }
  RecordProperty("failure_points", static_cast<int>(points));
}

// A 2D disk with files spread over several tracks.
std::vector<uint8_t> files_disk() {
  ImageBuilder b(MediaType::k2D, "FAULTS");
  b.add_file("OLD.DAT", pattern_bytes(5000, 3));
  b.add_file("KEEP.BAS", pattern_bytes(2100, 4));
  b.add_file("GAME.BIN", pattern_bytes(700, 5), 0, 0xC000);
  b.add_file("LOCKED.TXT", pattern_bytes(300, 6), kAttrWriteProtect);
  return b.bytes();
}

std::vector<uint8_t> files_disk_2hd() {
  ImageBuilder b(MediaType::k2HD, "FAULTS");
  b.add_file("OLD.DAT", pattern_bytes(9000, 7));
  b.add_file("KEEP.BAS", pattern_bytes(300, 8));
  return b.bytes();
}

std::vector<uint8_t> two_images() { return join_images({files_disk(), files_disk_2hd()}); }

// A 2HD disk with few free clusters, some of them between files, and a
// deleted entry for CLEAN to remove.
std::vector<uint8_t> nearly_full_disk_2hd() {
  ImageBuilder b(MediaType::k2HD);
  const size_t cluster = 26 * 256;
  b.add_file("BIG1.DAT", pattern_bytes(60 * cluster, 17));
  uint8_t gap = *b.add_file("GAP.DAT", pattern_bytes(3 * cluster, 18));
  b.add_file("BIG2.DAT", pattern_bytes(82 * cluster, 19));
  b.entry(1)[0] = 0x00;  // GAP.DAT deleted: its three clusters are free
  for (uint8_t c = gap; c < gap + 3; ++c) b.set_fat(c, 0xFF);
  return b.bytes();
}

// Damage that CHKDSK mends: a cluster linking to itself, a chain that runs
// back into itself and a chain that no entry reaches.
std::vector<uint8_t> damaged_disk() {
  ImageBuilder b(MediaType::k2DD);
  uint8_t a = *b.add_file("SELF.DAT", pattern_bytes(5000, 1));
  uint8_t l = *b.add_file("LOOP.DAT", pattern_bytes(9000, 2));
  b.set_fat(a, a);
  b.set_fat(static_cast<uint8_t>(l + 2), static_cast<uint8_t>(l + 1));
  b.set_fat(100, 101);
  b.set_fat(101, 0xC3);
  return b.bytes();
}

const HostMessages kSaveMessages = {{"open", "Datafile(input) open error\n"},
                                    {"length", "Datafile(input) open error\n"},
                                    {"read", "Datafile input error\n"}};

std::vector<std::string> command_messages(const std::string& word, const std::string& message) {
  return {"Diskfile unmount error\n", message + "\n\nCommand '" + word + "' execute error\n"};
}

const FaultCase kCases[] = {
    {"save",
     files_disk,
     {"SAVE", "*.DAT", "KEEP.BAS,P"},
     {{"NEW.DAT", pattern_bytes(6000, 9)},
      {"OLD.DAT", pattern_bytes(2500, 10)},
      {"KEEP.BAS", pattern_bytes(10, 11)}},
     {},
     kSaveMessages,
     command_messages("SAVE", "Diskfile write error")},
    {"save 2hd",
     files_disk_2hd,
     {"SAVE", "OLD.DAT", "EMPTY.DAT"},
     {{"OLD.DAT", pattern_bytes(14000, 12)}, {"EMPTY.DAT", {}}},
     {},
     kSaveMessages,
     command_messages("SAVE", "Diskfile write error")},
    {"bsave",
     files_disk,
     {"BSAVE", "GAME.BIN,&HC000", "CODE.BIN,40000"},
     {{"GAME.BIN", pattern_bytes(3000, 13)}, {"CODE.BIN", pattern_bytes(252, 14)}},
     {},
     kSaveMessages,
     command_messages("BSAVE", "Diskfile write error")},
    // LOCKED.TXT is left out: a refused KILL fails the run and writes nothing.
    {"kill", files_disk, {"KILL", "*.DAT", "GAME.BIN"}},
    {"name", files_disk, {"NAME", "KEEP.BAS", "RENAMED.BAS"}},
    {"kill on the second image", two_images, {"2:", "KILL", "OLD.DAT"}},
    {"chmod files and volume",
     files_disk,
     {"CHMOD", "+P-E", ":", "*.DAT", "GAME.BIN"},
     {},
     {},
     {},
     command_messages("CHMOD", "Diskfile write error")},
    {"chkdsk repairs", damaged_disk, {"CHKDSK", "/V"}},
    {"write across tracks",
     files_disk,
     {"WRITE", "DC", "dc.bin"},
     {{"dc.bin", pattern_bytes(125 * 256, 15)}},
     {},
     {{"open", "Datafile(input) open error\n"}, {"read", "Datafile input error\n"}},
     command_messages("WRITE", "Diskfile write error")},
    {"clean",
     nearly_full_disk_2hd,
     {"CLEAN", "E5"},
     {},
     {},
     {},
     command_messages("CLEAN", "Diskfile write error")},
    {"shell with sync",
     files_disk,
     {"SHELL"},
     {{"NEW.DAT", pattern_bytes(3000, 16)}},
     {"KILL OLD.DAT", "SYNC", "SAVE NEW.DAT", "CHMOD 80 NEW.DAT", "EXIT"},
     kSaveMessages,
     {"Diskfile unmount error\n", "Diskfile mount error\n",
      "Diskfile write error\n\nCommand 'SAVE' execute error\n"}},
};

struct CaseName {
  std::string operator()(const testing::TestParamInfo<FaultCase>& info) const {
    std::string s;
    for (char ch : info.param.name) s += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return s;
  }
};

INSTANTIATE_TEST_SUITE_P(WritingCommands, FaultInjection, testing::ValuesIn(kCases), CaseName());

}  // namespace
}  // namespace vfimg::test
