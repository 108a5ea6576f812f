// Both programs against a DiskFile whose lock another run holds, or that the
// host cannot lock, on the in-memory host: what they print, how long they ask
// to wait, and that nothing of the DiskFile is read or written without the
// lock.
#include "diskfile/diskfile_lock.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <optional>

#include "fs/image_builder.h"
#include "host/memory_host.h"
#include "test_support.h"
#include "tools/disk_tool.h"

namespace vfimg {
namespace {

const std::string kDisk = "disk.d88";

struct Program {
  const char* name;
  std::vector<std::string> args;  // a command that changes the DiskFile
  int failed_status;
  // Runs the program in process; its status and standard error.
  std::function<test::RunOutput(MemoryHost&, const std::vector<std::string>&)> run;
};

const Program kPrograms[] = {
    {"vfimg",
     {kDisk, "NAME", "A.BAS", "B.BAS"},
     255,
     [](MemoryHost& host, const std::vector<std::string>& args) {
       return test::run_in_process(host, args);
     }},
    {"vfimg-disk",
     {"name", kDisk, "1", "RENAMED"},
     kDiskToolFailed,
     [](MemoryHost& host, const std::vector<std::string>& args) {
       return test::run_disk_tool_in_process(host, args);
     }},
};

struct LockCase {
  std::string name;
  std::function<void(MemoryHost&)> setup;
  std::optional<std::string> timeout;  // VFIMG_LOCK_TIMEOUT, unset when absent
  std::string err;                     // with P for the program's name
  std::vector<std::string> requests;   // the waits asked for, in milliseconds
  bool runs;                           // the command goes ahead
};

void held(MemoryHost& host) { host.locked_elsewhere.insert(kDisk); }

std::string bad_value(const std::string& v) {
  return "P: VFIMG_LOCK_TIMEOUT must be a number of seconds, not '" + v + "'\n";
}

const std::string kWait30 = "P: disk.d88 is in use by another run; waiting up to 30 seconds\n";

const LockCase kCases[] = {
    {"free", nullptr, std::nullopt, "", {"0"}, true},
    {"held, default wait",
     held,
     std::nullopt,
     kWait30 + "P: disk.d88 is still in use after 30 seconds; giving up\n",
     {"0", "30000"},
     false},
    {"held, no wait", held, "0", "P: disk.d88 is in use by another run\n", {"0"}, false},
    {"held, decimal wait",
     held,
     "2.5",
     "P: disk.d88 is in use by another run; waiting up to 2.5 seconds\n"
     "P: disk.d88 is still in use after 2.5 seconds; giving up\n",
     {"0", "2500"},
     false},
    {"held, one second",
     held,
     "1",
     "P: disk.d88 is in use by another run; waiting up to 1 second\n"
     "P: disk.d88 is still in use after 1 second; giving up\n",
     {"0", "1000"},
     false},
    {"not a number", held, "soon", bad_value("soon"), {}, false},
    {"negative", nullptr, "-1", bad_value("-1"), {}, false},
    {"empty", nullptr, "", bad_value(""), {}, false},
    {"exponent", nullptr, "1e3", bad_value("1e3"), {}, false},
    {"two points", nullptr, "1.2.3", bad_value("1.2.3"), {}, false},
    {"the host cannot lock",
     [](MemoryHost& host) { host.lock_fails.insert(kDisk); },
     std::nullopt,
     "P: cannot lock disk.d88\n",
     {"0"},
     false},
    // The holder renamed a new file into place twice: each time the run opens
    // the file the name now holds and locks that.
    {"replaced twice while waiting",
     [](MemoryHost& host) { host.replaced_while_locking[kDisk] = 2; },
     std::nullopt,
     "",
     {"0", "0", "0"},
     true},
    {"replaced again and again",
     [](MemoryHost& host) { host.replaced_while_locking[kDisk] = 1000; }, std::nullopt,
     "P: disk.d88 kept being replaced while waiting for it; giving up\n",
     std::vector<std::string>(11, "0"), false},
};

std::string with_program(std::string text, const std::string& program) {
  for (size_t at = 0; (at = text.find("P: ", at)) != std::string::npos; at += program.size()) {
    text.replace(at, 1, program);
  }
  return text;
}

TEST(DiskFileLock, EachProgramWaitsReportsAndGivesUpAsSet) {
  ImageBuilder b(MediaType::k2D);
  b.add_file("A.BAS", {1, 2, 3});
  const std::vector<uint8_t> disk = b.bytes();
  for (const Program& program : kPrograms) {
    for (const LockCase& c : kCases) {
      SCOPED_TRACE(std::string(program.name) + ": " + c.name);
      MemoryHost host;
      host.files[kDisk] = disk;
      if (c.setup) c.setup(host);
      if (c.timeout) host.env[kLockTimeoutVariable] = *c.timeout;
      test::RunOutput run = program.run(host, program.args);
      EXPECT_EQ(run.err, with_program(c.err, program.name));
      EXPECT_EQ(run.status, c.runs ? 0 : program.failed_status);
      std::vector<std::string> requests;
      for (const std::string& r : c.requests) requests.push_back(kDisk + " " + r);
      EXPECT_EQ(host.lock_requests, requests);
      EXPECT_EQ(host.open_handles(), 0);
      if (!c.runs) {
        EXPECT_EQ(host.files[kDisk], disk);
        EXPECT_EQ(host.count_calls("read " + kDisk), 0) << "read without the lock";
        EXPECT_EQ(host.count_calls("write " + kDisk), 0) << "written without the lock";
      } else {
        EXPECT_NE(host.files[kDisk], disk);
      }
    }
  }
}

}  // namespace
}  // namespace vfimg
