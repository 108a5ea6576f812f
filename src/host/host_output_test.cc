// The replace recipe on the real host in a temporary folder and on the
// in-memory one: what it replaces, what it refuses, and what it leaves.
#include "host/host_output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "host/memory_host.h"
#include "support/fault_host.h"
#include "test_support.h"

namespace vfimg {
namespace {

namespace fs = std::filesystem;

bool put(Host& host, const std::string& path, const std::string& text) {
  HostOutput file(host, null_output(), path);
  if (file.open(HostOutput::Other::kRefuse) != HostOutput::Opened::kOk) return false;
  return host.write(file.handle(), text.data(), text.size()) == static_cast<long>(text.size()) &&
         file.commit();
}

std::string text_of(const std::string& path) {
  std::vector<uint8_t> bytes = test::read_file(path);
  return std::string(bytes.begin(), bytes.end());
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(HostOutput, ReplacesAWritableFileDurablyAndLeavesNothingElse) {
  MemoryHost host;
  host.files["F.DAT"] = {'o', 'l', 'd'};
  host.permissions["F.DAT"] = 0640;
  ASSERT_TRUE(put(host, "F.DAT", "new"));
  EXPECT_EQ(host.files["F.DAT"], (std::vector<uint8_t>{'n', 'e', 'w'}));
  EXPECT_EQ(host.permissions["F.DAT"], 0640u);
  EXPECT_EQ(host.files.size(), 1u);
  // Synced before the rename, the folder after it.
  std::vector<std::string> order;
  for (const std::string& call : host.file_calls) {
    std::string verb = call.substr(0, call.find(' '));
    if (verb == "sync" || verb == "rename" || verb == "sync_folder") order.push_back(verb);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"sync", "rename", "sync_folder"}));
}

// Names taken by files that killed runs left behind are stepped over, however
// many there are.
TEST(HostOutput, StepsOverEveryTakenTemporaryName) {
  MemoryHost host;
  host.names_taken = 100;
  ASSERT_TRUE(put(host, "F.DAT", "new"));
  EXPECT_EQ(host.names_taken, 0);
  EXPECT_EQ(host.files.size(), 101u) << "the files in the way are left alone";
  EXPECT_EQ(host.files["F.DAT"], (std::vector<uint8_t>{'n', 'e', 'w'}));
}

TEST(HostOutput, RefusesAFileThisUserMayNotWrite) {
  MemoryHost host;
  host.files["F.DAT"] = {'o', 'l', 'd'};
  host.permissions["F.DAT"] = 0444;
  StringOutput reasons;
  HostOutput file(host, reasons, "F.DAT");
  EXPECT_EQ(file.open(HostOutput::Other::kRefuse), HostOutput::Opened::kFailed);
  EXPECT_EQ(file.reason(), "Permission denied");
  EXPECT_EQ(reasons.err_text, "vfimg: F.DAT: Permission denied\n");
  EXPECT_EQ(host.files.size(), 1u);
  EXPECT_EQ(host.count_calls("open"), 0);
}

TEST(HostOutput, AFolderThatFailsToSyncLeavesTheFileInPlaceWithAWarning) {
  MemoryHost dry;
  dry.files["F.DAT"] = {'o', 'l', 'd'};
  ASSERT_TRUE(put(dry, "F.DAT", "new"));
  auto at = std::find_if(dry.file_calls.begin(), dry.file_calls.end(),
                         [](const std::string& c) { return c.rfind("sync_folder", 0) == 0; });
  ASSERT_NE(at, dry.file_calls.end());
  MemoryHost inner;
  inner.files["F.DAT"] = {'o', 'l', 'd'};
  FaultHost host(inner);
  host.set_reason("Input/output error");
  host.fail_at(at - dry.file_calls.begin() + 1, Fault::kError);
  HostOutput file(host, null_output(), "F.DAT");
  ASSERT_EQ(file.open(HostOutput::Other::kRefuse), HostOutput::Opened::kOk);
  ASSERT_EQ(host.write(file.handle(), "new", 3), 3);
  EXPECT_TRUE(file.commit());
  EXPECT_TRUE(host.fired());
  EXPECT_EQ(file.warning(), "written, but its folder could not be synced: Input/output error");
  EXPECT_EQ(inner.files["F.DAT"], (std::vector<uint8_t>{'n', 'e', 'w'}));
  EXPECT_EQ(inner.files.size(), 1u);
}

// The system host: the file keeps its permission bits and a read-only one is
// refused untouched (also for root, who could write it); nothing but the file
// is left in the folder.
TEST(SystemHostOutput, KeepsPermissionsAndRefusesReadOnlyFiles) {
  test::TempDir dir;
  std::unique_ptr<Host> host = make_system_host();
  const std::string f = dir.file("F.DAT");
  test::write_file(f, {'o', 'l', 'd'});
  test::set_read_only(f, true);
  HostOutput refused(*host, null_output(), f);
  EXPECT_EQ(refused.open(HostOutput::Other::kRefuse), HostOutput::Opened::kFailed);
  EXPECT_EQ(text_of(f), "old");
  test::set_read_only(f, false);
  if (!test::on_windows()) fs::permissions(f, fs::perms(0604));
  ASSERT_TRUE(put(*host, f, "new"));
  EXPECT_EQ(text_of(f), "new");
  if (!test::on_windows()) {
    EXPECT_EQ(test::permissions_of(f), fs::perms(0604));
  }
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"F.DAT"});
}

}  // namespace
}  // namespace vfimg
