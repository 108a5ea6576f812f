// The same cases against the real host in a temporary folder and against the
// in-memory fake, so the fake keeps behaving like the real thing.
#include "host/host.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "host/memory_host.h"
#include "support/fault_host.h"
#include "test_support.h"

namespace vfimg {
namespace {

// Exercises the host's file calls through the Host interface, first with parameterised cases and
// then with single tests for what the hosts don't share. The parameter pairs a label with a
// factory. The fixture calls the factory before each parameterised case, and the cases take their
// file names from path(), so one body fits both hosts. The plain tests at the end build their own
// host. They look at the in-memory host's records and its settable lock states, at the numbered
// call failures of FaultHost around an inner host, and at how the system host treats folders.
struct HostUnderTest {
  std::string name;
  std::function<std::unique_ptr<Host>()> make;
};

class HostContract : public testing::TestWithParam<HostUnderTest> {
 protected:
  // GoogleTest constructs a new fixture for each case, so no file or handle carries over. The
  // slash appended to the folder lets path() simply concatenate.
  void SetUp() override {
    host = GetParam().make();
    dir = tmp.path().string() + "/";
  }
  // The in-memory host gets the bare name, the real one a name inside the temporary folder. The
  // choice hangs on the label "memory", so that string must stay the same here and in the
  // instantiation below.
  std::string path(const std::string& name) const {
    return GetParam().name == "memory" ? name : dir + name;
  }
  // Members are destroyed in reverse order, so the folder declared here outlives the host that
  // works in it.
  test::TempDir tmp;
  std::string dir;
  std::unique_ptr<Host> host;
};

TEST_P(HostContract, CreatesReadsSeeksAndWrites) {
  FileHandle w = host->open(path("a.bin"), OpenMode::kCreateWrite);
  ASSERT_NE(w, kNoFile);
  EXPECT_EQ(host->write(w, "hello world", 11), 11);
  EXPECT_EQ(host->length(w), 11);
  EXPECT_TRUE(host->close(w));

  FileHandle rw = host->open(path("a.bin"), OpenMode::kReadWrite);
  ASSERT_NE(rw, kNoFile);
  // "hello " is six bytes long, so the write lands exactly on "world" and the length stays 11.
  ASSERT_TRUE(host->seek(rw, 6));
  EXPECT_EQ(host->write(rw, "WORLD", 5), 5);
  // Read and write share one position, which the write left at 11. Without going back the next
  // read would return 0.
  ASSERT_TRUE(host->seek(rw, 0));
  // Zeroed because the read adds no terminator: 11 bytes arrive, and the zero after them ends the
  // string built from buf.
  char buf[32] = {};
  EXPECT_EQ(host->read(rw, buf, sizeof buf), 11);
  EXPECT_EQ(std::string(buf), "hello WORLD");
  EXPECT_EQ(host->read(rw, buf, sizeof buf), 0);  // end of file
  EXPECT_TRUE(host->sync(rw));
  EXPECT_TRUE(host->close(rw));

  FileHandle again = host->open(path("a.bin"), OpenMode::kCreateWrite);
  EXPECT_EQ(host->length(again), 0);  // truncated
  host->close(again);
}

// Positioned calls reach their offset whatever the position of read and
// write, and a read that starts at or past the end moves no byte.
TEST_P(HostContract, ReadsAndWritesAtAnOffset) {
  FileHandle w = host->open(path("p.bin"), OpenMode::kCreateWrite);
  ASSERT_NE(w, kNoFile);
  EXPECT_EQ(host->write(w, "0123456789", 10), 10);
  EXPECT_TRUE(host->close(w));

  FileHandle rw = host->open(path("p.bin"), OpenMode::kReadWrite);
  ASSERT_NE(rw, kNoFile);
  // The higher offset is written first, so a call that just carried on from the last position
  // would miss the second one. "0123456789" becomes "0123456xy9" and then "01ab456xy9".
  EXPECT_EQ(host->write_at(rw, 7, "xy", 2), 2);
  EXPECT_EQ(host->write_at(rw, 2, "ab", 2), 2);
  char buf[16] = {};
  EXPECT_EQ(host->read_at(rw, 1, buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "1ab4");
  // Sixteen bytes are asked for but only offsets 6 to 9 exist, so the count is 4. A short count at
  // the end of the file is not an error.
  EXPECT_EQ(host->read_at(rw, 6, buf, sizeof buf), 4);
  EXPECT_EQ(std::string(buf, 4), "6xy9");
  EXPECT_EQ(host->read_at(rw, 10, buf, sizeof buf), 0);
  EXPECT_EQ(host->read_at(rw, 50, buf, sizeof buf), 0);
  EXPECT_EQ(read_fully_at(*host, rw, 0, buf, 10), 10);
  EXPECT_EQ(std::string(buf, 10), "01ab456xy9");
  EXPECT_EQ(host->length(rw), 10);
  EXPECT_TRUE(host->close(rw));
}

TEST_P(HostContract, OpeningAMissingFileFailsWithoutCreatingIt) {
  EXPECT_EQ(host->open(path("none"), OpenMode::kReadWrite), kNoFile);
  EXPECT_EQ(host->open(path("none"), OpenMode::kRead), kNoFile);
  // Shows that neither failed open left an empty file behind.
  EXPECT_TRUE(host->find_files(path("none")).empty());
}

TEST_P(HostContract, FindsOrdinaryFilesByPatternInSortedOrder) {
  // "b.txt" is created before "a.txt", so a result in creation order would fail the sorted
  // comparison.
  for (const char* n : {"b.txt", "a.txt", "c.dat"}) {
    host->close(host->open(path(n), OpenMode::kCreateWrite));
  }
  EXPECT_EQ(host->find_files(path("*.txt")),
            (std::vector<std::string>{path("a.txt"), path("b.txt")}));
  EXPECT_EQ(host->find_files(path("c.dat")), (std::vector<std::string>{path("c.dat")}));
  EXPECT_EQ(host->find_files(path("?.*")).size(), 3u);
}

// A backslash is part of a name, never an escape: a name without wildcards is
// found as it is, and a pattern's backslash must match a backslash.
TEST_P(HostContract, BackslashesAreOrdinaryCharacters) {
  if (GetParam().name != "memory" && test::on_windows()) {
    GTEST_SKIP() << "on Windows a backslash separates folders";
  }
  // The names are a\b, ab and x\*. The file ab is the decoy: a search that took the backslash for
  // an escape would turn a\b into ab and find the wrong file.
  for (const char* n : {"a\\b", "ab", "x\\*"}) {
    host->close(host->open(path(n), OpenMode::kCreateWrite));
  }
  EXPECT_EQ(host->find_files(path("a\\b")), (std::vector<std::string>{path("a\\b")}));
  // Matches an a, a backslash and one more character. Read as an escape, the pattern would mean
  // the literal name a? and find nothing.
  EXPECT_EQ(host->find_files(path("a\\?")), (std::vector<std::string>{path("a\\b")}));
  EXPECT_EQ(host->find_files(path("x\\*")), (std::vector<std::string>{path("x\\*")}));
}

// Creates the file or replaces its whole text. A failed ASSERT returns from this helper only, so
// the calling test is marked as failed but runs on.
void put(Host& host, const std::string& path, const std::string& text) {
  FileHandle h = host.open(path, OpenMode::kCreateWrite);
  ASSERT_NE(h, kNoFile);
  ASSERT_EQ(host.write(h, text.data(), text.size()), static_cast<long>(text.size()));
  ASSERT_TRUE(host.close(h));
}

// The file's text, or "(none)" when it cannot be opened.
std::string get(Host& host, const std::string& path) {
  FileHandle h = host.open(path, OpenMode::kRead);
  if (h == kNoFile) return "(none)";
  // One read of at most 64 bytes: enough for the short texts here, but a longer file would come
  // back cut off.
  char buf[64];
  long n = host.read(h, buf, sizeof buf);
  host.close(h);
  // A failed read gives -1, which as a size_t would be a huge length, so it becomes an empty text
  // instead.
  return std::string(buf, static_cast<size_t>(n < 0 ? 0 : n));
}

TEST_P(HostContract, RenameMovesAndReplaces) {
  put(*host, path("a"), "AAA");
  put(*host, path("b"), "BBB");
  EXPECT_TRUE(host->rename(path("a"), path("b")));
  EXPECT_EQ(get(*host, path("a")), "(none)");
  EXPECT_EQ(get(*host, path("b")), "AAA");
  // The target name is free this time; the rename before it had to replace an existing file.
  EXPECT_TRUE(host->rename(path("b"), path("c")));
  EXPECT_EQ(get(*host, path("c")), "AAA");
  EXPECT_EQ(get(*host, path("b")), "(none)");
}

TEST_P(HostContract, RenameOfAMissingFileFailsAndChangesNothing) {
  put(*host, path("b"), "BBB");
  EXPECT_FALSE(host->rename(path("a"), path("b")));
  EXPECT_EQ(get(*host, path("b")), "BBB");
}

TEST_P(HostContract, RemoveDeletesOnlyExistingFiles) {
  put(*host, path("a"), "AAA");
  put(*host, path("b"), "BBB");
  EXPECT_TRUE(host->remove(path("a")));
  EXPECT_EQ(get(*host, path("a")), "(none)");
  EXPECT_EQ(get(*host, path("b")), "BBB");
  EXPECT_FALSE(host->remove(path("a")));
}

TEST_P(HostContract, ExistsFollowsTheFile) {
  EXPECT_FALSE(host->exists(path("a")));
  // The write of no bytes must return 0, and the empty file must still count as existing.
  put(*host, path("a"), "");
  EXPECT_TRUE(host->exists(path("a")));
  ASSERT_TRUE(host->rename(path("a"), path("b")));
  EXPECT_FALSE(host->exists(path("a")));
  EXPECT_TRUE(host->exists(path("b")));
}

TEST_P(HostContract, CreatingAnOrdinaryFileCreatesOrTruncatesIt) {
  // Longer than the "abc" written below, so a missing truncation would show up as "abc text".
  put(*host, path("old"), "old text");
  for (const char* name : {"old", "new"}) {
    FileHandle h = host->open(path(name), OpenMode::kCreateOrdinary);
    ASSERT_NE(h, kNoFile) << name;
    EXPECT_EQ(host->length(h), 0) << name;
    EXPECT_EQ(host->write(h, "abc", 3), 3);
    EXPECT_TRUE(host->close(h));
    EXPECT_EQ(get(*host, path(name)), "abc");
  }
}

TEST_P(HostContract, SameFileKnowsTheOpenFileByItsName) {
  put(*host, path("a"), "A");
  put(*host, path("b"), "B");
  FileHandle h = host->open(path("a"), OpenMode::kReadWrite);
  ASSERT_NE(h, kNoFile);
  EXPECT_TRUE(host->same_file(h, path("a")));
  EXPECT_FALSE(host->same_file(h, path("b")));
  // A name that leads to no file is simply not the same file.
  EXPECT_FALSE(host->same_file(h, path("missing")));
  host->close(h);
}

// Both handles belong to one process and still exclude each other. On POSIX this works because
// flock ties the lock to each separate open, not to the process.
TEST_P(HostContract, ALockKeepsOutEveryOtherHandleUntilItCloses) {
  put(*host, path("d"), "disk");
  FileHandle first = host->open(path("d"), OpenMode::kReadWrite);
  FileHandle second = host->open(path("d"), OpenMode::kRead);
  ASSERT_NE(first, kNoFile);
  ASSERT_NE(second, kNoFile);
  EXPECT_EQ(host->lock(first, 0, LockMode::kExclusive), LockResult::kLocked);
  EXPECT_EQ(host->lock(first, 0, LockMode::kExclusive),
            LockResult::kLocked);  // asking again is fine
  EXPECT_EQ(host->lock(second, 0, LockMode::kExclusive), LockResult::kBusy);
  // On POSIX the lock is polled: if no sleep overruns, the pauses are 1, 2, 4 and 8 ms and then
  // 15, cut from 16 to what is left of the 30.
  EXPECT_EQ(host->lock(second, 30, LockMode::kExclusive),
            LockResult::kBusy);  // a wait that runs out
  // The lock keeps out only those who ask for it.
  EXPECT_EQ(get(*host, path("d")), "disk");
  ASSERT_TRUE(host->seek(first, 0));
  EXPECT_EQ(host->write(first, "DISK", 4), 4);
  EXPECT_TRUE(host->close(first));
  EXPECT_EQ(host->lock(second, 0, LockMode::kExclusive), LockResult::kLocked);
  host->close(second);
}

TEST_P(HostContract, SharedLocksKeepOutOnlyTheExclusiveOne) {
  put(*host, path("d"), "disk");
  FileHandle a = host->open(path("d"), OpenMode::kRead);
  FileHandle b = host->open(path("d"), OpenMode::kRead);
  FileHandle writer = host->open(path("d"), OpenMode::kReadWrite);
  ASSERT_NE(a, kNoFile);
  ASSERT_NE(b, kNoFile);
  ASSERT_NE(writer, kNoFile);
  EXPECT_EQ(host->lock(a, 0, LockMode::kShared), LockResult::kLocked);
  EXPECT_EQ(host->lock(a, 0, LockMode::kShared), LockResult::kLocked);  // asking again is fine
  EXPECT_EQ(host->lock(b, 0, LockMode::kShared), LockResult::kLocked);
  EXPECT_EQ(host->lock(writer, 30, LockMode::kExclusive), LockResult::kBusy);
  host->close(a);
  // b still holds its shared lock, so closing a is not enough to let the writer in.
  EXPECT_EQ(host->lock(writer, 0, LockMode::kExclusive), LockResult::kBusy);
  host->close(b);
  EXPECT_EQ(host->lock(writer, 0, LockMode::kExclusive), LockResult::kLocked);
  FileHandle reader = host->open(path("d"), OpenMode::kRead);
  // The opposite direction: an exclusive holder keeps out a shared request too.
  EXPECT_EQ(host->lock(reader, 30, LockMode::kShared), LockResult::kBusy);
  host->close(writer);
  EXPECT_EQ(host->lock(reader, 0, LockMode::kShared), LockResult::kLocked);
  host->close(reader);
}

// A lock stays with the file that was opened, not with its name. After the rename both handles
// hold an exclusive lock at once, on two different files, so a caller that has just got a lock
// needs same_file to learn whether its handle is still the file of that name.
TEST_P(HostContract, ReplacingALockedFileByRenameLeavesItsLockBehind) {
  put(*host, path("d"), "old");
  put(*host, path("d.tmp"), "new");
  FileHandle old_file = host->open(path("d"), OpenMode::kRead);
  ASSERT_EQ(host->lock(old_file, 0, LockMode::kExclusive), LockResult::kLocked);
  if (!host->rename(path("d.tmp"), path("d"))) {
    // Windows cannot replace an open file: it refuses, changing nothing.
    EXPECT_TRUE(test::on_windows());
    host->close(old_file);
    EXPECT_EQ(get(*host, path("d")), "old");
    return;
  }
  EXPECT_FALSE(host->same_file(old_file, path("d")));
  FileHandle new_file = host->open(path("d"), OpenMode::kRead);
  EXPECT_TRUE(host->same_file(new_file, path("d")));
  EXPECT_EQ(host->lock(new_file, 0, LockMode::kExclusive), LockResult::kLocked);
  host->close(new_file);
  host->close(old_file);
  EXPECT_EQ(get(*host, path("d")), "new");
}

// The last lambda turns the label into part of the test name, so labels must be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    RealAndFake, HostContract,
    testing::Values(HostUnderTest{"posix", [] { return make_system_host(); }},
                    HostUnderTest{"memory", [] { return std::make_unique<MemoryHost>(); }}),
    [](const testing::TestParamInfo<HostUnderTest>& info) { return info.param.name; });

TEST(MemoryHost, RecordsMisuseAndProgramsRun) {
  MemoryHost host;
  char buf[4];
  // No open returned 42. The call fails like a read error and also leaves one entry in misuse.
  EXPECT_EQ(host.read(42, buf, 4), -1);
  ASSERT_EQ(host.misuse.size(), 1u);
  FileHandle r = host.open("x", OpenMode::kCreateWrite);
  host.close(r);
  EXPECT_FALSE(host.close(r));
  EXPECT_EQ(host.misuse.size(), 2u);
  host.run_program("prog", {"prog", "/C", "DIR"});
  // The record starts with the path and then lists the arguments, whose first is the program name
  // again, hence "prog" twice.
  EXPECT_EQ(host.programs_run.back(), (std::vector<std::string>{"prog", "prog", "/C", "DIR"}));
}

TEST(MemoryHost, FakesALockHeldElsewhereOrFailing) {
  MemoryHost host;
  host.files["d"] = {1};
  host.locked_elsewhere = {"d"};
  FileHandle h = host.open("d", OpenMode::kRead);
  EXPECT_EQ(host.lock(h, 500, LockMode::kExclusive), LockResult::kBusy);
  host.locked_elsewhere.clear();
  host.lock_fails = {"d"};
  EXPECT_EQ(host.lock(h, 0, LockMode::kExclusive), LockResult::kError);
  host.lock_fails.clear();
  // The lock is granted, yet the handle no longer matches the name, as if another file had been
  // renamed over it during the call. That is why the file is reopened before the shared cases.
  host.replaced_while_locking["d"] = 1;
  EXPECT_EQ(host.lock(h, 0, LockMode::kExclusive), LockResult::kLocked);
  EXPECT_FALSE(host.same_file(h, "d"));
  host.close(h);
  host.shared_elsewhere = {"d"};
  h = host.open("d", OpenMode::kRead);
  EXPECT_EQ(host.lock(h, 0, LockMode::kShared), LockResult::kLocked);
  host.close(h);
  h = host.open("d", OpenMode::kRead);
  EXPECT_EQ(host.lock(h, 0, LockMode::kExclusive), LockResult::kBusy);
  host.close(h);
  // Requests are recorded in order as name and wait, with "shared" added for that mode, whether
  // they were granted, busy or failed.
  EXPECT_EQ(host.lock_requests,
            (std::vector<std::string>{"d 500", "d 0", "d 0", "d 0 shared", "d 0"}));
  EXPECT_EQ(host.count_calls("lock"), 0) << "locks are not file calls";
}

TEST(FaultHost, FailsExactlyTheChosenCallWithTheChosenFault) {
  MemoryHost inner;
  inner.files["f"] = std::vector<uint8_t>(100, 1);
  FaultHost host(inner);
  char buf[100];
  // fail_at takes a number counted from the host's first call, not from here. That is why the
  // later settings are 5 and 7, and the calls in between must be counted when this test is
  // changed.
  host.fail_at(3, Fault::kShort);
  FileHandle h = host.open("f", OpenMode::kReadWrite);  // call 1
  EXPECT_TRUE(host.seek(h, 0));                         // call 2
  EXPECT_EQ(host.read(h, buf, 100), 50);                // call 3: short
  EXPECT_TRUE(host.fired());
  host.fail_at(5, Fault::kError);
  EXPECT_TRUE(host.seek(h, 0));           // call 4
  EXPECT_EQ(host.write(h, buf, 10), -1);  // call 5: error
  EXPECT_EQ(host.write(h, buf, 10), 10);  // call 6: once only
  // The third argument keeps the fault on from call 7 onwards. Reads and writes then report 0
  // bytes, and the seek, call 9, returns false.
  host.fail_at(7, Fault::kNothing, true);
  EXPECT_EQ(host.read(h, buf, 10), 0);   // call 7
  EXPECT_EQ(host.write(h, buf, 10), 0);  // call 8: persistent
  EXPECT_FALSE(host.seek(h, 0));
  EXPECT_EQ(host.calls(), 9);
  EXPECT_EQ(inner.files["f"].size(), 100u);
}

TEST(MemoryHostRenameRemove, RefusesOpenFilesAsMisuse) {
  MemoryHost host;
  host.files["a"] = {1};
  FileHandle h = host.open("a", OpenMode::kRead);
  EXPECT_FALSE(host.rename("a", "b"));
  EXPECT_FALSE(host.remove("a"));
  // One entry for each refused call. Both are still found in the call record below, although they
  // changed nothing.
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
  host.fail_at(1, Fault::kError);
  EXPECT_FALSE(host.rename("a", "b"));
  host.fail_at(2, Fault::kError);
  EXPECT_FALSE(host.remove("a"));
  host.fail_at(3, Fault::kError);
  // exists has no way to report an error, so its injected fault answers true. It also uses up a
  // call number, which makes the total 3.
  EXPECT_TRUE(host.exists("b")) << "a host that cannot tell must not claim the name is free";
  EXPECT_EQ(host.calls(), 3);
  EXPECT_EQ(inner.files.count("a"), 1u);
  EXPECT_EQ(inner.files.count("b"), 0u);
}

TEST(PosixHostExists, CountsAFolderAsTaken) {
  test::TempDir dir;
  std::unique_ptr<Host> host = make_system_host();
  EXPECT_TRUE(host->exists(dir.path().string()));
  // The parent folder is missing as well, which must read as a free name and not as an error that
  // counts as taken.
  EXPECT_FALSE(host->exists(dir.file("missing/below")));
}

TEST(SystemHostListDirectory, ListsFilesAndFoldersOrNothingForAMissingFolder) {
  test::TempDir dir;
  test::write_file(dir.file("f.txt"), {1});
  std::filesystem::create_directory(dir.path() / "sub");
  std::unique_ptr<Host> host = make_system_host();
  auto entries = host->list_directory(dir.path().string() + "/");
  ASSERT_TRUE(entries.has_value());
  // A map, because a folder listing comes in no promised order.
  std::map<std::string, bool> found;  // name -> is_directory, for the visible entries
  for (const HostDirEntry& e : *entries) {
    // On POSIX "." and ".." already count as hidden through their leading dot; naming them keeps
    // the check independent of that rule.
    if (!e.hidden && !e.system && e.name != "." && e.name != "..") found[e.name] = e.is_directory;
  }
  EXPECT_EQ(found, (std::map<std::string, bool>{{"f.txt", false}, {"sub", true}}));
  // A missing folder gives no value at all, which keeps it apart from an empty list.
  EXPECT_FALSE(host->list_directory(dir.file("missing") + "/").has_value());
}

}  // namespace
}  // namespace vfimg
