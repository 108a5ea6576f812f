// rename, remove and exists behave alike on the real host and on the
// in-memory fake.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "host/fault_host.h"
#include "host/memory_host.h"
#include "test_support.h"

namespace vfimg {
namespace {

// One host under test with a place for its files and a way to see them.
class HostUnderTest {
 public:
  virtual ~HostUnderTest() = default;
  virtual Host& host() = 0;
  virtual std::string path(const std::string& name) = 0;

  // The ASSERT macros return only from this helper, so after a failed put the test body carries on
  // and its later checks fail too. An existing file of that name is truncated first.
  void put(const std::string& name, const std::string& text) {
    FileHandle h = host().open(path(name), OpenMode::kCreateWrite);
    ASSERT_NE(h, kNoFile);
    ASSERT_EQ(host().write(h, text.data(), text.size()), static_cast<long>(text.size()));
    ASSERT_TRUE(host().close(h));
  }
  // The file's text, or "(none)" when it cannot be opened.
  std::string get(const std::string& name) {
    // A failed open is how the tests see that a name is gone. An empty file gives "" instead, and
    // so does a read error, because a negative count is taken as 0 below.
    FileHandle h = host().open(path(name), OpenMode::kRead);
    if (h == kNoFile) return "(none)";
    char buf[64];
    // One read of at most 64 bytes is enough for the three-byte texts used here; a longer text
    // would come back cut off.
    long n = host().read(h, buf, sizeof buf);
    host().close(h);
    return std::string(buf, static_cast<size_t>(n < 0 ? 0 : n));
  }
};

class RealHost final : public HostUnderTest {
 public:
  Host& host() override { return *host_; }
  std::string path(const std::string& name) override { return dir_.file(name); }

 private:
  test::TempDir dir_;
  // Declared after dir_, so the host is destroyed before the folder object its paths come from.
  std::unique_ptr<Host> host_ = make_system_host();
};

class FakeHost final : public HostUnderTest {
 public:
  Host& host() override { return host_; }
  std::string path(const std::string& name) override { return name; }
  MemoryHost host_;
};

using HostFactory = std::function<std::unique_ptr<HostUnderTest>()>;

// The parameter is a factory and not a host, so GetParam()() builds a new host with its own files
// for every test and nothing carries over between them.
class RenameRemoveTest : public testing::TestWithParam<HostFactory> {};

TEST_P(RenameRemoveTest, RenameMovesAndReplaces) {
  auto t = GetParam()();
  t->put("a", "AAA");
  t->put("b", "BBB");
  EXPECT_TRUE(t->host().rename(t->path("a"), t->path("b")));
  EXPECT_EQ(t->get("a"), "(none)");
  EXPECT_EQ(t->get("b"), "AAA");
  // The first rename replaced an existing file; this one moves to a name nothing has yet.
  EXPECT_TRUE(t->host().rename(t->path("b"), t->path("c")));
  EXPECT_EQ(t->get("c"), "AAA");
  EXPECT_EQ(t->get("b"), "(none)");
}

TEST_P(RenameRemoveTest, RenameOfAMissingFileFailsAndChangesNothing) {
  auto t = GetParam()();
  t->put("b", "BBB");
  EXPECT_FALSE(t->host().rename(t->path("a"), t->path("b")));
  EXPECT_EQ(t->get("b"), "BBB");
}

TEST_P(RenameRemoveTest, RemoveDeletesOnlyExistingFiles) {
  auto t = GetParam()();
  t->put("a", "AAA");
  t->put("b", "BBB");
  EXPECT_TRUE(t->host().remove(t->path("a")));
  EXPECT_EQ(t->get("a"), "(none)");
  EXPECT_EQ(t->get("b"), "BBB");
  // The same name again: the first remove left nothing under it, so the call must report failure.
  EXPECT_FALSE(t->host().remove(t->path("a")));
}

TEST_P(RenameRemoveTest, ExistsFollowsTheFile) {
  auto t = GetParam()();
  EXPECT_FALSE(t->host().exists(t->path("a")));
  // The file has no bytes, so existence must not depend on its length.
  t->put("a", "");
  EXPECT_TRUE(t->host().exists(t->path("a")));
  ASSERT_TRUE(t->host().rename(t->path("a"), t->path("b")));
  EXPECT_FALSE(t->host().exists(t->path("a")));
  EXPECT_TRUE(t->host().exists(t->path("b")));
}

// The suffix comes from the position in Values: index 0 is RealHost, index 1 FakeHost. Reordering
// the factories without changing the lambda would swap the test names.
INSTANTIATE_TEST_SUITE_P(Hosts, RenameRemoveTest,
                         testing::Values(HostFactory([] { return std::make_unique<RealHost>(); }),
                                         HostFactory([] { return std::make_unique<FakeHost>(); })),
                         [](const auto& info) { return info.index == 0 ? "Posix" : "Memory"; });

TEST(MemoryHostRenameRemove, RefusesOpenFilesAsMisuse) {
  MemoryHost host;
  host.files["a"] = {1};
  FileHandle h = host.open("a", OpenMode::kRead);
  EXPECT_FALSE(host.rename("a", "b"));
  EXPECT_FALSE(host.remove("a"));
  // One entry for the refused rename and one for the refused remove. Both also appear in the call
  // log checked below, although neither changed anything.
  EXPECT_EQ(host.misuse.size(), 2u);
  host.close(h);
  EXPECT_EQ(host.files.count("a"), 1u);
  EXPECT_EQ(host.count_calls("rename a b"), 1);
  EXPECT_EQ(host.count_calls("remove a"), 1);
}

TEST(FaultHostRenameRemove, CountsThemAsFileCallsAndFailsWithoutEffect) {
  MemoryHost inner;
  inner.files["a"] = {1};
  FaultHost host(inner);
  // Calls are numbered from 1 over the life of the FaultHost, so rename is call 1, remove call 2
  // and exists call 3; each fault is set just before its call.
  host.fail_at(1, Fault::kError);
  EXPECT_FALSE(host.rename("a", "b"));
  host.fail_at(2, Fault::kError);
  EXPECT_FALSE(host.remove("a"));
  host.fail_at(3, Fault::kError);
  EXPECT_TRUE(host.exists("b")) << "a host that cannot tell must not claim the name is free";
  EXPECT_EQ(host.calls(), 3);
  // Looks at the wrapped host directly: "a" is still there and "b" was never made, so the faulted
  // calls had no effect on it.
  EXPECT_EQ(inner.files.count("a"), 1u);
  EXPECT_EQ(inner.files.count("b"), 0u);
}

TEST(PosixHostExists, CountsAFolderAsTaken) {
  test::TempDir dir;
  std::unique_ptr<Host> host = make_system_host();
  EXPECT_TRUE(host->exists(dir.path().string()));
  // Its parent "missing" is absent as well, which must count as surely nothing there, not as a
  // host that cannot tell.
  EXPECT_FALSE(host->exists(dir.file("missing/below")));
}

}  // namespace
}  // namespace vfimg
