/*
 * Plays one case through the real binary and compares what it prints and returns. The case's files
 * are written to a folder first, and the DiskFile is read back after the run. The case's own check
 * comes last, while that folder still exists.
 */
#include "e2e_harness.h"

#include <gtest/gtest.h>

#include <cctype>

namespace vfimg::test {

bool E2EResult::exists(const std::string& name) const {
  return std::filesystem::exists(dir->path() / name);
}

void run_e2e_case(const E2ECase& c) {
  SCOPED_TRACE("case " + c.name);
  if (c.posix_only != nullptr && on_windows()) GTEST_SKIP() << c.posix_only;
  TempDir dir;
  E2EResult result;
  result.dir = &dir;
  if (c.disk) {
    result.disk_before = c.disk();
    write_file(dir.file(kDiskName), result.disk_before);
  }
  for (const auto& [name, bytes] : c.host_files) write_file(dir.file(name), bytes);
  std::vector<std::string> args{kDiskName};
  args.insert(args.end(), c.args.begin(), c.args.end());
  RunOutput run = run_vfimg_binary(args, dir.path().string(), c.input, c.env);
  EXPECT_EQ(run.out, kBanner + c.expected_out);
  EXPECT_EQ(run.status, c.expected_status);
  if (c.expected_err) {
    EXPECT_EQ(run.err, *c.expected_err);
  }
  result.disk_after = read_file(dir.file(kDiskName));
  if (c.check) c.check(result);
}

std::string E2ECaseName::operator()(const testing::TestParamInfo<E2ECase>& info) const {
  std::string n;
  // "path only prints usage" becomes path_only_prints_usage; names that differ only in punctuation
  // would collide.
  for (char ch : info.param.name) n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return n;
}

}  // namespace vfimg::test
