// End-to-end cases: each runs the real vfimg binary in a fresh folder holding
// a DiskFile and host files, and checks the whole standard output, the exit
// status and, where given, the bytes left behind.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "test_support.h"

namespace vfimg::test {

inline const std::string kBanner = "VQ3ZK's N88-DiskBASIC Diskfile Treat Utility\n\n";
inline const std::string kDiskName = "disk.d88";

// What a case left behind, for its extra checks.
struct E2EResult {
  std::vector<uint8_t> disk_before;
  std::vector<uint8_t> disk_after;
  const TempDir* dir = nullptr;
  std::vector<uint8_t> file(const std::string& name) const { return read_file(dir->file(name)); }
  bool exists(const std::string& name) const;
};

struct E2ECase {
  std::string name;
  std::function<std::vector<uint8_t>()> disk;  // DiskFile bytes, written as disk.d88
  std::vector<std::string> args;               // words after the DiskFile path
  std::string expected_out;                    // whole stdout after the banner
  int expected_status = 0;
  std::map<std::string, std::vector<uint8_t>> host_files = {};  // placed in the folder first
  std::string input = "";                                       // standard input
  std::vector<std::string> env = {};                            // "NAME=value" or "NAME" to unset
  std::function<void(const E2EResult&)> check = nullptr;        // extra checks
  std::optional<std::string> expected_err = std::nullopt;       // whole stderr, when given
  const char* posix_only = nullptr;  // why the case holds only on POSIX: skipped on Windows
};

// Parameterized tests print a case by its name.
inline void PrintTo(const E2ECase& c, std::ostream* os) { *os << c.name; }

// Runs one case with gtest assertions; a failure names the case.
void run_e2e_case(const E2ECase& c);

// Pretty names for parameterized tests.
struct E2ECaseName {
  std::string operator()(const testing::TestParamInfo<E2ECase>& info) const;
};

}  // namespace vfimg::test
