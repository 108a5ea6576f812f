// Runs of the real binaries that share one DiskFile: many at once, one that
// waits for another's lock, a shell session while another program writes the
// file without asking for the lock, and runs started with standard streams
// closed.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "disk_inspect.h"
#include "e2e_harness.h"
#include "fs/image_builder.h"

namespace vfimg::test {
namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// Bounds what a run may take before the test calls it hung; no run comes near.
constexpr auto kHangLimit = std::chrono::seconds(120);

// A program started in the background, its output going to files.
struct Child {
  pid_t pid = -1;
  std::string out_path;
  std::string err_path;
  std::string out() const { return text_of(out_path); }
  std::string err() const { return text_of(err_path); }
  static std::string text_of(const std::string& path) {
    Bytes b = read_file(path);
    return std::string(b.begin(), b.end());
  }
};

// Starts `binary` in `cwd` with standard input from /dev/null and `env`
// ("NAME=value") added; `log` names the output files inside `logs`.
Child start(const std::string& binary, const std::vector<std::string>& args, const std::string& cwd,
            const TempDir& logs, const std::string& log, const std::vector<std::string>& env = {}) {
  Child c;
  c.out_path = logs.file(log + ".out");
  c.err_path = logs.file(log + ".err");
  std::vector<std::string> words{binary};
  words.insert(words.end(), args.begin(), args.end());
  c.pid = fork();
  if (c.pid == 0) {
    int in = open("/dev/null", O_RDONLY);
    int out = open(c.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(c.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0 || chdir(cwd.c_str()) != 0) _exit(120);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(121);
  }
  return c;
}

// The child's exit status; a child still running at kHangLimit is killed and
// reported as hung (-1).
int finish(const Child& c) {
  auto deadline = std::chrono::steady_clock::now() + kHangLimit;
  int status = 0;
  while (waitpid(c.pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(c.pid, SIGKILL);
      waitpid(c.pid, &status, 0);
      ADD_FAILURE() << "a run hung: " << c.err_path;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Waits until the child has written `text` on standard error; false when it
// has not within half a minute.
bool wait_for_err(const Child& c, const std::string& text) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (c.err().find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A LOAD writes whole sectors: the stored bytes, then the rest of the last one.
void expect_loaded(const Bytes& loaded, const Bytes& stored, const std::string& name) {
  ASSERT_EQ(loaded.size(), (stored.size() + 255) / 256 * 256) << name;
  EXPECT_TRUE(std::equal(stored.begin(), stored.end(), loaded.begin())) << name << " is torn";
}

// The DiskFile's lock, held by this test process as another run would.
class HeldLock {
 public:
  explicit HeldLock(const std::string& path, LockMode mode = LockMode::kExclusive)
      : host_(make_system_host()) {
    handle_ = host_->open(path, OpenMode::kRead);
    EXPECT_EQ(host_->lock(handle_, 0, mode), LockResult::kLocked);
  }
  ~HeldLock() { release(); }
  void release() {
    if (handle_ != kNoFile) host_->close(handle_);
    handle_ = kNoFile;
  }

 private:
  std::unique_ptr<Host> host_;
  FileHandle handle_ = kNoFile;
};

// ---- many runs at once ------------------------------------------------------

// "PREFIXn"; built up in steps, as GCC warns falsely about literal + string.
std::string numbered(const char* prefix, int n) {
  std::string text(prefix);
  text += std::to_string(n);
  return text;
}

// Each round, twenty runs store a file each into image 1 while others list
// it, load from it, rename it with vfimg-disk and append an image by rename.
TEST(ConcurrentRuns, EveryStoreThatSucceededIsThereAndTheDiskStaysSound) {
  constexpr int kRounds = 3, kWriters = 20;
  TempDir dir, logs;
  write_file(dir.file(kDiskName), ImageBuilder(MediaType::k2D).bytes());
  fs::create_directory(dir.path() / "in");
  std::mt19937 random(11);
  std::map<std::string, Bytes> stored;  // host name -> bytes, of stores that succeeded
  const std::string disk = "../" + kDiskName;
  for (int round = 1; round <= kRounds; ++round) {
    SCOPED_TRACE(numbered("round ", round));
    std::map<std::string, Bytes> files;
    std::vector<std::pair<std::string, Child>> writers;
    for (int i = 1; i <= kWriters; ++i) {
      std::string name = numbered("R", round) + numbered("F", i) + ".DAT";
      files[name] = pattern_bytes(1 + random() % 4000, static_cast<uint8_t>(round * 32 + i));
      write_file(dir.file("in/" + name), files[name]);
    }
    std::vector<Child> tools;
    std::vector<std::pair<Child, bool>> readers;  // with whether it may find nothing
    for (const auto& [name, bytes] : files) {
      writers.emplace_back(
          name, start(VFIMG_BINARY, {disk, "SAVE", name}, dir.file("in"), logs, "save-" + name));
    }
    for (int k = 0; k < 2; ++k) {
      std::string out = numbered("out", round) + numbered("-", k);
      fs::create_directory(dir.path() / out);
      // The previous round's files are all there; this round's may be, or not yet.
      bool previous = k == 0 && round > 1;
      std::string pattern = numbered("R", previous ? round - 1 : round) + "F*.DAT";
      readers.emplace_back(start(VFIMG_BINARY, {disk, "LOAD", pattern}, dir.file(out), logs, out),
                           !previous);
      readers.emplace_back(
          start(VFIMG_BINARY, {disk, "FILES"}, dir.file(out), logs, out + "-files"), false);
    }
    tools.push_back(start(VFIMG_DISK_BINARY, {"add", kDiskName, "2D"}, dir.path().string(), logs,
                          numbered("add", round)));
    tools.push_back(start(VFIMG_DISK_BINARY, {"name", kDiskName, "1", numbered("ROUND", round)},
                          dir.path().string(), logs, numbered("name", round)));
    for (auto& [name, child] : writers) {
      int status = finish(child);
      EXPECT_EQ(status, 0) << name << ":\n" << child.out() << child.err();
      if (status == 0) stored[name] = files[name];
    }
    for (const auto& [c, may_find_nothing] : readers) {
      int status = finish(c);
      bool found_nothing = status == 254 && c.out().find("File not found") != std::string::npos;
      EXPECT_TRUE(status == 0 || (may_find_nothing && found_nothing)) << c.out() << c.err();
    }
    for (const Child& c : tools) EXPECT_EQ(finish(c), 0) << c.err();
    for (int k = 0; k < 2; ++k) {
      fs::path out = dir.path() / (numbered("out", round) + numbered("-", k));
      size_t loaded = 0;
      for (const auto& entry : fs::directory_iterator(out)) {
        std::string name = entry.path().filename().string();
        ASSERT_EQ(stored.count(name), 1u) << name << " was loaded but never stored";
        expect_loaded(read_file(entry.path().string()), stored[name], name);
        ++loaded;
      }
      if (k == 0 && round > 1) {
        EXPECT_EQ(loaded, static_cast<size_t>(kWriters));
      }
    }
  }
  fs::create_directory(dir.path() / "all");
  RunOutput all = run_vfimg_binary({disk, "LOAD", "*.*"}, dir.file("all"));
  EXPECT_EQ(all.status, 0);
  for (const auto& [name, bytes] : stored) {
    expect_loaded(read_file(dir.file("all/" + name)), bytes, name);
  }
  RunOutput check = run_vfimg_binary({kDiskName, "CHKDSK"}, dir.path().string());
  EXPECT_EQ(check.out, kBanner + "Complete\n");
  RunOutput tool = run_binary(VFIMG_DISK_BINARY, {"check", kDiskName}, dir.path().string());
  EXPECT_EQ(tool.out, std::to_string(kRounds + 1) + " images, no problems\n");
  RunOutput list = run_binary(VFIMG_DISK_BINARY, {"list", kDiskName}, dir.path().string());
  EXPECT_EQ(list.out.substr(0, list.out.find(',')), numbered("1: \"ROUND", kRounds) + "\" 2D");
}

// ---- a run that waits for the lock ------------------------------------------

struct WaitCase {
  std::string name;
  std::string binary;
  std::vector<std::string> args;
  std::string timeout;
  std::string err;
  int status;
};

const std::string kWaitNotice = " is in use by another run; waiting up to 0.2 seconds\n";

TEST(LockWait, ARunGivesUpAsSetAndWritesNothing) {
  const WaitCase cases[] = {
      {"vfimg, no wait",
       VFIMG_BINARY,
       {kDiskName, "NAME", "A.BAS", "B.BAS"},
       "0",
       "vfimg: disk.d88 is in use by another run\n",
       255},
      {"vfimg, a short wait",
       VFIMG_BINARY,
       {kDiskName, "SAVE", "A.BAS"},
       "0.2",
       "vfimg: disk.d88" + kWaitNotice +
           "vfimg: disk.d88 is still in use after 0.2 seconds; giving up\n",
       255},
      {"vfimg-disk, no wait",
       VFIMG_DISK_BINARY,
       {"name", kDiskName, "1", "X"},
       "0",
       "vfimg-disk: disk.d88 is in use by another run\n",
       2},
      {"vfimg-disk, a short wait",
       VFIMG_DISK_BINARY,
       {"add", kDiskName, "2HD"},
       "0.2",
       "vfimg-disk: disk.d88" + kWaitNotice +
           "vfimg-disk: disk.d88 is still in use after 0.2 seconds; giving up\n",
       2},
  };
  ImageBuilder b(MediaType::k2D);
  b.add_file("A.BAS", {1, 2, 3});
  const Bytes disk = b.bytes();
  for (const WaitCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir.file(kDiskName), disk);
    write_file(dir.file("A.BAS"), {9, 9});
    HeldLock lock(dir.file(kDiskName));
    RunOutput run =
        run_binary(c.binary, c.args, dir.path().string(), "", {"VFIMG_LOCK_TIMEOUT=" + c.timeout});
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(read_file(dir.file(kDiskName)), disk);
    EXPECT_FALSE(fs::exists(dir.file(kDiskName + ".tmp")));
  }
}

// A run that only reads shares the lock: readers never wait for each other,
// writers wait for them, and readers wait for a writer.
TEST(LockWait, ReadersShareTheLockAndWritersWaitForThem) {
  struct ShareCase {
    std::string name;
    LockMode held;
    std::vector<std::string> args;
    std::string err;
    int status;
  };
  const ShareCase cases[] = {
      {"list beside a reader", LockMode::kShared, {"list", kDiskName}, "", 0},
      {"check beside a reader", LockMode::kShared, {"check", kDiskName}, "", 0},
      {"name waits for a reader",
       LockMode::kShared,
       {"name", kDiskName, "1", "X"},
       "vfimg-disk: disk.d88 is in use by another run\n",
       2},
      {"list waits for a writer",
       LockMode::kExclusive,
       {"list", kDiskName},
       "vfimg-disk: disk.d88 is in use by another run\n",
       2},
  };
  const Bytes disk = ImageBuilder(MediaType::k2D).bytes();
  for (const ShareCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir.file(kDiskName), disk);
    HeldLock lock(dir.file(kDiskName), c.held);
    RunOutput run =
        run_binary(VFIMG_DISK_BINARY, c.args, dir.path().string(), "", {"VFIMG_LOCK_TIMEOUT=0"});
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(read_file(dir.file(kDiskName)), disk);
  }
  TempDir dir;
  write_file(dir.file(kDiskName), disk);
  HeldLock reader(dir.file(kDiskName), LockMode::kShared);
  RunOutput files =
      run_vfimg_binary({kDiskName, "FILES"}, dir.path().string(), "", {"VFIMG_LOCK_TIMEOUT=0"});
  EXPECT_EQ(files.err, "vfimg: disk.d88 is in use by another run\n");
  EXPECT_EQ(files.status, 255) << "vfimg may write back, so it waits for readers";
}

// The run that held the lock put a new file in place by rename before it let
// go, as vfimg-disk add does: the waiting run stores into the new file, not
// into the old one no name reaches any more.
TEST(LockWait, AWaitingRunGoesOnWithTheFileThatReplacedTheOneItOpened) {
  TempDir dir, logs;
  write_file(dir.file(kDiskName), ImageBuilder(MediaType::k2D).bytes());
  write_file(dir.file("NEW.DAT"), pattern_bytes(3000, 5));
  HeldLock lock(dir.file(kDiskName));
  Child save =
      start(VFIMG_BINARY, {kDiskName, "SAVE", "NEW.DAT"}, dir.path().string(), logs, "save");
  ASSERT_TRUE(
      wait_for_err(save, "vfimg: disk.d88 is in use by another run; waiting up to 30 seconds\n"));
  ImageBuilder replacement(MediaType::k2D, "REPLACED");
  replacement.add_file("OLD.DAT", pattern_bytes(500, 6));
  write_file(dir.file("disk.d88.tmp"), replacement.bytes());
  fs::rename(dir.file("disk.d88.tmp"), dir.file(kDiskName));
  lock.release();
  EXPECT_EQ(finish(save), 0) << save.out();
  EXPECT_EQ(save.err(), "vfimg: disk.d88 is in use by another run; waiting up to 30 seconds\n");
  fs::create_directory(dir.path() / "out");
  RunOutput load = run_vfimg_binary({"../" + kDiskName, "LOAD", "*.DAT"}, dir.file("out"));
  EXPECT_EQ(load.status, 0);
  expect_loaded(read_file(dir.file("out/NEW.DAT")), pattern_bytes(3000, 5), "NEW.DAT");
  expect_loaded(read_file(dir.file("out/OLD.DAT")), pattern_bytes(500, 6), "OLD.DAT");
}

// ---- standard streams closed at the start -----------------------------------

// Attaches the null device to the closed ones of standard input, output and
// error; in a child, so the test's own streams stay as they are.
TEST(ClosedStreams, FillsEachClosedStandardDescriptorInPlace) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(0);
    close(2);
    int before_out = fcntl(1, F_GETFD);
    open_standard_streams();
    struct stat in, err, null;
    bool ok = before_out != -1 && fstat(0, &in) == 0 && fstat(2, &err) == 0 &&
              stat("/dev/null", &null) == 0 && in.st_rdev == null.st_rdev &&
              err.st_rdev == null.st_rdev;
    // A file opened now never takes the place of one of them.
    int next = ::open("/dev/null", O_RDONLY);
    _exit(ok && next > 2 ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

struct ClosedCase {
  std::string name;
  std::string redirections;  // for sh: all three standard streams
  std::string words;
  bool lock_held;
  int status;
};

TEST(ClosedStreams, NoMessageIsWrittenIntoTheDiskFile) {
  const ClosedCase cases[] = {
      {"stdout closed", "</dev/null >&- 2>/dev/null", "FILES", false, 0},
      {"stdout closed, shell session", "</dev/null >&- 2>/dev/null", "SHELL", false, 0},
      {"all three closed, shell session", "<&- >&- 2>&-", "SHELL", false, 0},
      // The refusal is printed on standard error.
      {"stderr closed while the lock is taken", "</dev/null >/dev/null 2>&-", "FILES", true, 255},
      {"stdout and stderr closed, lock taken", "</dev/null >&- 2>&-", "SAVE A.BAS", true, 255},
  };
  ImageBuilder b(MediaType::k2D);
  b.add_file("A.BAS", pattern_bytes(700, 3));
  const Bytes disk = b.bytes();
  for (const ClosedCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir.file(kDiskName), disk);
    write_file(dir.file("A.BAS"), pattern_bytes(900, 4));
    std::optional<HeldLock> lock;
    if (c.lock_held) lock.emplace(dir.file(kDiskName));
    std::string command = "cd '" + dir.path().string() + "' && VFIMG_LOCK_TIMEOUT=0 '" +
                          VFIMG_BINARY + "' disk.d88 " + c.words + " " + c.redirections;
    int raw = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), c.status);
    EXPECT_EQ(read_file(dir.file(kDiskName)), disk);
  }
}

// ---- another program writes the DiskFile under a shell session --------------

std::vector<uint8_t> disk_with_a() {
  ImageBuilder b(MediaType::k2D);
  b.add_file("A.BAS", pattern_bytes(700, 1));
  return b.bytes();
}

// The DiskFile as another program leaves it: the same disk with B.BAS stored.
std::vector<uint8_t> disk_with_a_and_b() {
  ImageBuilder b(MediaType::k2D);
  b.add_file("A.BAS", pattern_bytes(700, 1));
  b.add_file("B.BAS", pattern_bytes(5000, 2));
  return b.bytes();
}

// NEW.DAT spans three tracks, so storing it writes data tracks at once.
const std::map<std::string, Bytes> kSessionFiles = {{"NEW.DAT", pattern_bytes(9000, 3)},
                                                    {"NEW2.DAT", pattern_bytes(9000, 4)},
                                                    {"other.d88", disk_with_a_and_b()}};

const std::string kSaveNew = "Saving \"NEW.DAT\" to \"NEW   DAT\" \n";
const std::string kRefused = "Diskfile changed by another program: not written back\n";
const std::string kReplaced = "Diskfile replaced by another program: not written back\n";
const std::string kListB = "volumelavel:\nA      BAS 1    B      BAS 3    \nLeft crustor is 153\n";

void expect_theirs_survive(const E2EResult& r) { EXPECT_TRUE(r.disk_after == disk_with_a_and_b()); }

class OtherWriterSession : public testing::TestWithParam<E2ECase> {};
TEST_P(OtherWriterSession, Runs) { run_e2e_case(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Sessions, OtherWriterSession,
    testing::Values(
        E2ECase{"sync_refuses_and_mounts_their_disk",
                disk_with_a,
                {"SHELL"},
                "\n>\n" + kSaveNew + "\n>\n\n>\n" + kRefused + "Diskfile unmount error\n\n>\n" +
                    kListB + "\n>\n",
                254,
                kSessionFiles,
                "SAVE NEW.DAT\ncat other.d88 > disk.d88\nSYNC\nFILES\nEXIT\n",
                {},
                expect_theirs_survive},
        E2ECase{"exit_refuses",
                disk_with_a,
                {"SHELL"},
                "\n>\n" + kSaveNew + "\n>\n\n>\n" + kRefused + "Diskfile unmount error\n",
                254,
                kSessionFiles,
                "SAVE NEW.DAT\ncat other.d88 > disk.d88\nEXIT\n",
                {},
                expect_theirs_survive},
        E2ECase{"a_store_after_the_change_is_refused_and_the_session_goes_on_without_an_image",
                disk_with_a,
                {"SHELL"},
                "\n>\n" + kSaveNew + "\n>\n\n>\nSaving \"NEW2.DAT\" to \"NEW2  DAT\" " + kRefused +
                    "Diskfile write error\n\nCommand 'SAVE' execute error\n\n>\n"
                    "No diskimage mounted; SYNC to mount it again\n\nCommand 'FILES' execute "
                    "error\n\n>\n\n>\n" +
                    kListB + "\n>\n",
                254,
                kSessionFiles,
                "SAVE NEW.DAT\ncat other.d88 > disk.d88\nSAVE NEW2.DAT\nFILES\nSYNC\nFILES\nEXIT\n",
                {},
                expect_theirs_survive},
        E2ECase{"a_file_truncated_under_the_session_is_not_extended_again",
                disk_with_a,
                {"SHELL"},
                "\n>\n" + kSaveNew + "\n>\n\n>\n" + kRefused + "Diskfile unmount error\n",
                254,
                kSessionFiles,
                "SAVE NEW.DAT\ntruncate -s 200000 disk.d88\nEXIT\n",
                {},
                [](const E2EResult& r) { EXPECT_EQ(r.disk_after.size(), 200000u); }},
        // A program that puts a new file in place of the DiskFile by rename (an
        // emulator, an editor, mv) leaves the session's open file unnamed: the
        // session writes nothing into it and nothing over the new file.
        E2ECase{"a_file_renamed_over_refuses_the_write_back",
                disk_with_a,
                {"SHELL"},
                "\n>\n" + kSaveNew + "\n>\n\n>\nDiskfile unmount error\n",
                254,
                kSessionFiles,
                "SAVE NEW.DAT\nmv other.d88 disk.d88\nEXIT\n",
                {},
                expect_theirs_survive,
                kReplaced},
        E2ECase{
            "a_store_after_a_rename_over_is_refused_and_the_session_goes_on_without_an_image",
            disk_with_a,
            {"SHELL"},
            "\n>\n\n>\nSaving \"NEW.DAT\" to \"NEW   DAT\" Diskfile write error\n\n"
            "Command 'SAVE' execute error\n\n>\nNo diskimage mounted; SYNC to mount it again\n\n"
            "Command 'FILES' execute error\n\n>\n",
            254,
            kSessionFiles,
            "mv other.d88 disk.d88\nSAVE NEW.DAT\nFILES\nEXIT\n",
            {},
            expect_theirs_survive,
            kReplaced},
        // The session holds the lock from its start to its end, across SYNC.
        E2ECase{"another_run_started_from_the_session_finds_the_lock_taken",
                disk_with_a,
                {"SHELL"},
                "\n>\n\n>\n" + kBanner + "inner status 255\n\n>\n",
                0,
                {},
                "SYNC\nVFIMG_LOCK_TIMEOUT=0 " VFIMG_BINARY
                " disk.d88 FILES 2>/dev/null; echo inner status $?\nEXIT\n"}),
    E2ECaseName());

}  // namespace
}  // namespace vfimg::test
