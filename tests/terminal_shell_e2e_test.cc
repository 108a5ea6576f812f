// SHELL at a real terminal: the binary runs on a pseudo-terminal, keys are
// typed into it, and what it shows, what it leaves in the DiskFile and its
// exit status are checked. Editing, history recall, Ctrl-C at the prompt and
// Ctrl-D on an empty line are the line editor's (built with libedit); a
// session whose output goes to a file reads the terminal's own plain lines.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "disk_inspect.h"
#include "e2e_harness.h"

namespace vfimg::test {
namespace {

constexpr bool kLineEditor = VFIMG_HAS_LINE_EDITOR != 0;

// Keys as a terminal sends them.
const std::string kLeft = "\x1b[D";
const std::string kUp = "\x1b[A";
const std::string kCtrlC = "\x03";
const std::string kCtrlD = "\x04";
const std::string kBackspace = "\x7f";

std::string repeat(const std::string& keys, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += keys;
  return s;
}

// vfimg SHELL on disk.d88 in `dir`, on a pseudo-terminal of 80 columns.
// Output waited for is taken in order: each wait_for looks only past what
// the one before it matched. Waits end after a generous bound so that a
// missing reaction fails the test instead of hanging it.
class TerminalSession {
 public:
  TerminalSession(const TempDir& dir, const std::vector<std::string>& env,
                  const std::string& stdout_file = "") {
    struct winsize size {};
    size.ws_row = 24;
    size.ws_col = 80;
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) run_child(dir, env, stdout_file);
  }

  ~TerminalSession() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }

  bool started() const { return pid_ > 0; }

  void type(const std::string& keys) {
    ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  // Whether `text` shows up; on success later waits start after it.
  bool wait_for(const std::string& text) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      size_t at = shown_.find(text, seen_);
      if (at != std::string::npos) {
        seen_ = at + text.size();
        return true;
      }
      if (std::chrono::steady_clock::now() > deadline || !read_some()) {
        ADD_FAILURE() << "never shown: " << text << "\nterminal so far:\n" << shown_;
        return false;
      }
    }
  }

  // The exit status once the program has ended, or -1 when it does not end.
  int exit_status() {
    while (read_some()) {
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the program did not end; terminal:\n" << shown_;
        return -1;
      }
      usleep(10000);
    }
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  const std::string& shown() const { return shown_; }

  // Whether the prompt shows and the program then waits for keys. Keys typed
  // earlier could reach the terminal before the line editor has set it up.
  bool prompt() { return wait_for(">") && waits_in_terminal_read(); }

  // Whether the program comes to sleep in a read of the terminal, as Linux
  // tells it in /proc; a line typed from then on meets the waiting read.
  bool waits_in_terminal_read() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string wchan = "/proc/" + std::to_string(pid_) + "/wchan";
    while (std::chrono::steady_clock::now() < deadline) {
      std::vector<uint8_t> bytes = read_file(wchan);
      if (std::string(bytes.begin(), bytes.end()) == "wait_woken") return true;
      usleep(10000);
    }
    ADD_FAILURE() << "the program never waited in a read of the terminal";
    return false;
  }

 private:
  [[noreturn]] static void run_child(const TempDir& dir, const std::vector<std::string>& env,
                                     const std::string& stdout_file) {
    if (chdir(dir.path().c_str()) != 0) _exit(126);
    // No user settings of the machine running the tests reach the session.
    setenv("HOME", dir.path().c_str(), 1);
    setenv("TERM", "xterm", 1);
    unsetenv("COMSPEC");
    unsetenv("EDITRC");
    unsetenv("VFIMG_HISTORY");
    setenv("LC_ALL", "C", 1);
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    if (!stdout_file.empty()) {
      int fd = open(stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) _exit(126);
      close(fd);
    }
    execl(VFIMG_BINARY, VFIMG_BINARY, kDiskName.c_str(), "SHELL", static_cast<char*>(nullptr));
    _exit(127);
  }

  // Adds what the terminal shows next; false once the program has ended.
  bool read_some() {
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, 20000) <= 0) return false;
    char buf[4096];
    ssize_t n = read(master_, buf, sizeof buf);
    if (n <= 0) return false;  // EIO: the program has closed the terminal
    shown_.append(buf, static_cast<size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int master_ = -1;
  bool exited_ = false;
  std::string shown_;
  size_t seen_ = 0;
};

std::vector<uint8_t> session_disk() {
  ImageBuilder b(MediaType::k2D, "WORK");
  b.add_file("HELLO.BAS", bytes_of("10 PRINT\r\n"));
  b.add_file("README.TXT", bytes_of("read me\r\n"));
  return b.bytes();
}

// What the DiskFile holds, as FILES shows it.
std::string stored_files(const TempDir& dir) {
  return run_vfimg_binary({kDiskName, "FILES"}, dir.path().string()).out;
}

std::string listing(const std::string& entries) {
  return "volumelavel:WORK\r\n" + entries + "\r\nLeft crustor is 155\r\n";
}

class TerminalShell : public testing::Test {
 protected:
  void SetUp() override {
    if (!kLineEditor) GTEST_SKIP() << "built without libedit: no line editing to test";
    write_file(dir_.file(kDiskName), session_disk());
  }
  TempDir dir_;
};

TEST_F(TerminalShell, EditsLinesAndRecallsThemFromTheHistory) {
  TerminalSession s(dir_, {});
  if (!s.started()) GTEST_SKIP() << "no pseudo-terminal available";
  ASSERT_TRUE(s.prompt());
  // FLES, three steps left, I typed in: FILES.
  s.type("FLES" + kLeft + kLeft + kLeft + "I\r");
  ASSERT_TRUE(s.wait_for(listing("HELLO  BAS 1    README TXT 1    ")));
  ASSERT_TRUE(s.prompt());
  s.type("NAME HELLO.BAS HI.BAS\r");
  ASSERT_TRUE(s.wait_for("Filename changed"));
  ASSERT_TRUE(s.prompt());
  // Two lines back is FILES again.
  s.type(kUp + kUp + "\r");
  ASSERT_TRUE(s.wait_for(listing("HI     BAS 1    README TXT 1    ")));
  ASSERT_TRUE(s.prompt());
  s.type("exit\r");
  EXPECT_EQ(s.exit_status(), 0);
  EXPECT_EQ(stored_files(dir_), kBanner +
                                    "volumelavel:WORK\nHI     BAS 1    README TXT 1    \n"
                                    "Left crustor is 155\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 1)
      << "no history file is written unless asked for";
}

TEST_F(TerminalShell, CtrlCDropsTheLineAndKeepsTheSessionAndItsChanges) {
  TerminalSession s(dir_, {});
  if (!s.started()) GTEST_SKIP() << "no pseudo-terminal available";
  ASSERT_TRUE(s.prompt());
  s.type("NAME HELLO.BAS HI.BAS\r");
  ASSERT_TRUE(s.wait_for("Filename changed"));
  ASSERT_TRUE(s.prompt());
  s.type("KILL README.TXT");
  ASSERT_TRUE(s.wait_for("KILL README.TXT"));
  ASSERT_TRUE(s.waits_in_terminal_read());
  s.type(kCtrlC);
  ASSERT_TRUE(s.wait_for("^C\r\n"));
  ASSERT_TRUE(s.prompt());
  // Ctrl-D on a line that holds text is no end of input; on an empty one it is.
  s.type("X" + kCtrlD + kBackspace + "FILES\r");
  ASSERT_TRUE(s.wait_for(listing("HI     BAS 1    README TXT 1    ")));
  ASSERT_TRUE(s.prompt());
  s.type(kCtrlD);
  EXPECT_EQ(s.exit_status(), 0);
  EXPECT_EQ(s.shown().find("Killing"), std::string::npos);
  EXPECT_EQ(stored_files(dir_), kBanner +
                                    "volumelavel:WORK\nHI     BAS 1    README TXT 1    \n"
                                    "Left crustor is 155\n");
}

TEST_F(TerminalShell, LongLinesAreCutTo159Characters) {
  TerminalSession s(dir_, {});
  if (!s.started()) GTEST_SKIP() << "no pseudo-terminal available";
  ASSERT_TRUE(s.prompt());
  // The line goes to the system shell; what reaches it is echoed back.
  s.type("echo " + std::string(170, 'z') + "\r");
  ASSERT_TRUE(s.wait_for("\n" + std::string(154, 'z') + "\r\n"));
  ASSERT_TRUE(s.prompt());
  s.type(kCtrlD);
  EXPECT_EQ(s.exit_status(), 0);
}

TEST_F(TerminalShell, EditsKatakanaAsCharactersInAUtf8Locale) {
  TerminalSession s(dir_, {"LC_ALL=C.UTF-8"});
  if (!s.started()) GTEST_SKIP() << "no pseudo-terminal available";
  ASSERT_TRUE(s.prompt());
  // Five steps left of the end of "ｲ.BAS" stand before ｲ, a character of
  // three bytes.
  s.type("NAME HELLO.BAS ｲ.BAS" + repeat(kLeft, 5) + "ｱ\r");
  ASSERT_TRUE(s.wait_for("Filename changed"));
  ASSERT_TRUE(s.prompt());
  s.type("FILES ｱ*.*\r");
  ASSERT_TRUE(s.wait_for("ｱｲ     BAS 1"));
  ASSERT_TRUE(s.prompt());
  s.type(kCtrlD);
  EXPECT_EQ(s.exit_status(), 0);
}

TEST_F(TerminalShell, HistoryFileOnlyWhenNamedInTheEnvironment) {
  std::string history = dir_.file("history");
  {
    TerminalSession s(dir_, {"VFIMG_HISTORY=" + history});
    if (!s.started()) GTEST_SKIP() << "no pseudo-terminal available";
    ASSERT_TRUE(s.prompt());
    s.type("NAME HELLO.BAS HI.BAS\r");
    ASSERT_TRUE(s.wait_for("Filename changed"));
    ASSERT_TRUE(s.prompt());
    s.type(kCtrlD);
    EXPECT_EQ(s.exit_status(), 0);
  }
  ASSERT_TRUE(std::filesystem::exists(history));
  TerminalSession s(dir_, {"VFIMG_HISTORY=" + history});
  ASSERT_TRUE(s.prompt());
  // The first session's line, recalled: HELLO.BAS is gone by now.
  s.type(kUp + "\r");
  ASSERT_TRUE(s.wait_for("File not found"));
  ASSERT_TRUE(s.prompt());
  s.type(kCtrlD);
  EXPECT_EQ(s.exit_status(), 254);  // the NAME that failed
}

// Whether the file comes to end with `text` within a generous bound.
bool file_ends_with(const std::string& path, const std::string& text) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    std::vector<uint8_t> bytes = read_file(path);
    std::string got(bytes.begin(), bytes.end());
    if (got.size() >= text.size() && got.compare(got.size() - text.size(), text.size(), text) == 0)
      return true;
    usleep(10000);
  }
  ADD_FAILURE() << path << " never ended with " << text;
  return false;
}

// With its output going to a file the shell reads the terminal's own lines;
// Ctrl-C drops the line there too, and the output holds exactly the
// transcript piped input would give, with one more prompt for the dropped line.
TEST(TerminalShellPlainLines, CtrlCDropsTheLineWhenOutputIsAFile) {
  TempDir dir;
  write_file(dir.file(kDiskName), session_disk());
  std::string out = dir.file("out.txt");
  TerminalSession s(dir, {}, out);
  if (!s.started()) GTEST_SKIP() << "no pseudo-terminal available";
  s.type("NAME HELLO.BAS HI.BAS\n");
  // Ctrl-C only once the shell waits for the next line.
  ASSERT_TRUE(file_ends_with(out, "Filename changed\n\n>"));
  ASSERT_TRUE(s.waits_in_terminal_read());
  s.type("KILL README.TXT");
  ASSERT_TRUE(s.wait_for("KILL README.TXT"));
  s.type(kCtrlC);
  // A line typed at once could meet the read before the interrupt does.
  ASSERT_TRUE(file_ends_with(out, "\n>\n>"));
  s.type("FILES\nEXIT\n");
  EXPECT_EQ(s.exit_status(), 0);
  std::vector<uint8_t> bytes = read_file(out);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
            kBanner +
                "\n>\nFilename changed\n\n>\n>\nvolumelavel:WORK\n"
                "HI     BAS 1    README TXT 1    \nLeft crustor is 155\n\n>\n");
}

}  // namespace
}  // namespace vfimg::test
