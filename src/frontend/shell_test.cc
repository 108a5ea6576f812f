/*
 * Tests shell mode at three levels: the word splitter alone, whole SHELL sessions, and SYNC on a
 * mounted image. Sessions go through run_in_process with scripted input lines on a MemoryHost, and
 * are judged by the transcript, the exit status and the programs the host was asked to run. The
 * SYNC tests call sync_image and dispatch_command directly on a Mounted fixture, whose FaultHost
 * can make a chosen file call fail. They then compare the mount state with the DiskFile's bytes or
 * with a second, independent mount.
 */
#include "frontend/shell.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "diskfile/track_cache.h"
#include "e2e_harness.h"
#include "fs/image_builder.h"
#include "fs/mount.h"
#include "host/host_wrapper.h"
#include "host/memory_host.h"
#include "support/fault_host.h"
#include "test_support.h"

namespace vfimg {
namespace {

using test::kBanner;
using test::run_in_process;
using test::usage_text;
using Words = std::vector<std::string>;

const std::string kDisk = "disk.d88";

// ---- splitting ------------------------------------------------------------

struct SplitCase {
  std::string line;
  Words words;
};

// Each row gives a line and its words without the null end entry. A quote starts a word even when
// nothing follows inside it, which is why a pair of quotes alone yields one empty word, while two
// adjoining pairs still yield just one.
TEST(SplitShellLine, SplitsOnSpacesWithDoubleQuotesOnly) {
  const SplitCase cases[] = {
      {"files", {"files"}},
      {"  dir   /w  ", {"dir", "/w"}},
      {"", {}},
      {"     ", {}},
      {"NAME \"A B\" C", {"NAME", "A B", "C"}},
      {"KILL \"\"", {"KILL", ""}},
      {"KILL \"A B", {"KILL", "A B"}},      // an open quote runs to the end
      {"FILES\tX", {"FILES\tX"}},           // a tab is no separator
      {"a\"b c\"d e", {"ab cd", "e"}},      // quotes inside a word
      {"\"\" \"\"", {"", ""}},              // each pair is its own empty word
      {"\"\"\"\"", {""}},                   // adjoining pairs make one word
      {"\"x\"y\"  z\" w", {"xy  z", "w"}},  // spaces kept only inside quotes
      {"x \" \"", {"x", " "}},
      {"'a  b' c", {"'a", "b'", "c"}},  // single quotes are ordinary
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE("line [" + c.line + "]");
    // The splitter writes terminators into the line and moves characters down over the quotes, so
    // it gets a copy and the case's own line stays whole for the trace.
    std::string buffer = c.line;
    std::vector<char*> words = split_shell_line(buffer.data());
    ASSERT_FALSE(words.empty());
    EXPECT_EQ(words.back(), nullptr);
    // The pointers lead into buffer, so the words are copied out as strings, leaving off the null
    // end entry that could not be made into one.
    Words got(words.begin(), words.end() - 1);
    EXPECT_EQ(got, c.words);
  }
}

TEST(SplitShellLine, KeepsEveryWordOfTheLongestLine) {
  // 80 one-letter words fill a line of 159 characters: far more than 31.
  std::string line;
  Words expected;
  for (int i = 0; i < 80; ++i) {
    std::string w(1, static_cast<char>('a' + i % 26));
    if (!line.empty()) line += ' ';
    line += w;
    expected.push_back(w);
  }
  // 80 letters and the 79 spaces between them make 159, so this line is exactly as long as the
  // shell accepts.
  ASSERT_EQ(line.size(), kMaxShellLine);
  std::vector<char*> words = split_shell_line(line.data());
  // The 80 words and the null end entry.
  ASSERT_EQ(words.size(), 81u);
  EXPECT_EQ(words.back(), nullptr);
  EXPECT_EQ(Words(words.begin(), words.end() - 1), expected);
}

// ---- sessions on the in-memory host ------------------------------------------

std::string prompts(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "\n>\n";
  return s;
}

// One scripted session. expected_out leaves out the banner, which the test adds, and an empty
// programs list means that the interpreter must not have been called.
struct SessionCase {
  std::string name;
  Words lines;
  std::string comspec;  // empty: not set
  std::string expected_out;
  std::vector<Words> programs = {};  // each: path, then the argument vector
  int status = 0;                    // 254 when a command of the session failed
};

void PrintTo(const SessionCase& c, std::ostream* os) { *os << c.name; }

class ShellSession : public testing::TestWithParam<SessionCase> {};

// Each session starts from the command line word SHELL, so a "shell" among the input lines is
// already a nested one. Besides the transcript, the test checks that every scripted line was
// consumed and that the run closed the handles it opened.
TEST_P(ShellSession, PrintsTranscriptAndRunsInterpreter) {
  const SessionCase& c = GetParam();
  MemoryHost host;
  host.files[kDisk] = ImageBuilder(MediaType::k2D).bytes();
  for (const std::string& l : c.lines) host.input_lines.push_back(l);
  if (!c.comspec.empty()) host.env["COMSPEC"] = c.comspec;
  test::RunOutput run = run_in_process(host, {kDisk, "SHELL"});
  EXPECT_EQ(run.out, kBanner + c.expected_out);
  EXPECT_EQ(run.status, c.status);
  EXPECT_EQ(host.programs_run, c.programs);
  EXPECT_TRUE(host.input_lines.empty()) << "the session stopped before the end of input";
  EXPECT_EQ(host.open_handles(), 0);
  EXPECT_TRUE(host.misuse.empty());
}

const std::string kCmd = "C:\\COMMAND.COM";

// A line of n one-letter words: 80 fill the 159 characters of a line.
std::string many_words(int n) {
  std::string line = "x";
  for (int i = 1; i < n; ++i) line += std::string(" ") + static_cast<char>('a' + i % 26);
  return line;
}

// The record expected when many_words(n) goes to the interpreter kCmd. The path comes twice, first
// as the program and then as the first argument. The opening "x" turns into "X" because the first
// word is upper-cased; the others stay as typed.
Words many_words_vector(int n) {
  Words v{kCmd, kCmd, "/C", "X"};
  for (int i = 1; i < n; ++i) v.push_back(std::string(1, static_cast<char>('a' + i % 26)));
  return v;
}

// With "shell", "shell" and then no more input, three shells are open: two reads take the words,
// and each shell then meets the end of input itself, giving prompts(5). In the cut line, "echo "
// takes 5 of the 159 characters, so 154 of the 200 letters remain. The system shell rows show that
// words are joined again by single spaces after their double quotes are gone: "a  b" keeps its
// inner spaces, but the run of spaces between 'c and d' shrinks to one. A blank line still starts
// the interpreter, with no words.
INSTANTIATE_TEST_SUITE_P(
    Sessions, ShellSession,
    testing::Values(
        SessionCase{"end_of_input_leaves", {}, "", prompts(1)},
        SessionCase{"exit", {"exit"}, "", prompts(1)},
        SessionCase{"quit_mixed_case", {"Quit"}, "", prompts(1)},
        SessionCase{"exit_with_words", {"eXiT now please"}, "", prompts(1)},
        SessionCase{"exit_only_as_first_word",
                    {"dir exit", "QUIT"},
                    kCmd,
                    prompts(2),
                    {{kCmd, kCmd, "/C", "DIR", "exit"}}},
        SessionCase{"quoted_exit_is_exit", {"\"exit\""}, "", prompts(1)},
        SessionCase{
            "help_and_friends",
            {"help", "?", "usage", "exit"},
            "",
            "\n>\n" + usage_text() + "\n>\n" + usage_text() + "\n>\n" + usage_text() + "\n>\n"},
        SessionCase{"shell_with_argument_fails",
                    {"shell now", "exit"},
                    "",
                    "\n>\n\nCommand 'SHELL' execute error\n\n>\n",
                    {},
                    254},
        SessionCase{"nested_exit_returns_to_outer",
                    {"shell", "shell", "exit", "exit", "help", "exit"},
                    "",
                    prompts(5) + usage_text() + prompts(1)},
        SessionCase{"nested_end_of_input_leaves_all", {"shell", "shell"}, "", prompts(5)},
        SessionCase{"sync_ignores_arguments", {"sync", "Sync a b c", "exit"}, "", prompts(3)},
        SessionCase{"sync_with_many_words", {"sync " + many_words(60), "exit"}, "", prompts(2)},
        SessionCase{"comspec_vector_first_word_upcased",
                    {"dir /w", "copy \"a b\" C:x", "exit"},
                    kCmd,
                    prompts(3),
                    {{kCmd, kCmd, "/C", "DIR", "/w"}, {kCmd, kCmd, "/C", "COPY", "a b", "C:x"}}},
        SessionCase{"blank_lines_reach_interpreter_without_words",
                    {"", "    ", "exit"},
                    kCmd,
                    prompts(3),
                    {{kCmd, kCmd, "/C"}, {kCmd, kCmd, "/C"}}},
        SessionCase{"tab_makes_no_command",
                    {"files\tx", "exit"},
                    kCmd,
                    prompts(2),
                    {{kCmd, kCmd, "/C", "FILES\tX"}}},
        SessionCase{"empty_quotes_pass_an_empty_word",
                    {"echo \"\" x", "exit"},
                    kCmd,
                    prompts(2),
                    {{kCmd, kCmd, "/C", "ECHO", "", "x"}}},
        SessionCase{"more_than_29_words_pass_whole",
                    {many_words(80)},
                    kCmd,
                    prompts(2),
                    {many_words_vector(80)}},
        SessionCase{"line_cut_at_159",
                    {"echo " + std::string(200, 'y'), "exit"},
                    kCmd,
                    prompts(2),
                    {{kCmd, kCmd, "/C", "ECHO", std::string(154, 'y')}}},
        SessionCase{"system_shell_gets_words_as_typed",
                    {"ls -l", "echo   \"a  b\"   'c  d'", "", "exit"},
                    "",
                    prompts(4),
                    {{"/bin/sh", "/bin/sh", "-c", "ls -l"},
                     {"/bin/sh", "/bin/sh", "-c", "echo a  b 'c d'"},
                     {"/bin/sh", "/bin/sh", "-c", ""}}}),
    [](const testing::TestParamInfo<SessionCase>& info) { return info.param.name; });

// A host without a POSIX shell (Windows) calls the DOS default interpreter
// the way COMSPEC's would be called, and COMSPEC still wins when set.
TEST(ShellMode, HostWithoutPosixShellCallsCommandCom) {
  // The empty string stands for COMSPEC not being set; the environment entry is then left out
  // altogether, because an entry that is present would count as set.
  for (const char* comspec : {"", "C:\\WINDOWS\\CMD.EXE"}) {
    SCOPED_TRACE(comspec);
    MemoryHost host;
    // Without this the run with no COMSPEC would go to the POSIX shell with "-c" and the words
    // joined, instead of "/C" and separate words.
    host.shell = std::nullopt;
    host.files[kDisk] = ImageBuilder(MediaType::k2D).bytes();
    host.input_lines = {"dir /w \"a b\"", "", "exit"};
    if (*comspec != '\0') host.env["COMSPEC"] = comspec;
    std::string path = *comspec != '\0' ? comspec : "command.com";
    test::RunOutput run = run_in_process(host, {kDisk, "SHELL"});
    EXPECT_EQ(run.status, 0);
    // The blank line gives an argument vector of just the path and "/C". There is no first word to
    // upper-case then, a case pass_to_interpreter has to check for.
    EXPECT_EQ(host.programs_run,
              (std::vector<Words>{{path, path, "/C", "DIR", "/w", "a b"}, {path, path, "/C"}}));
  }
}

// The argument makes shell_mode return 0 before it reads anything, so the waiting "exit" must
// still be there afterwards. The dispatcher turns that 0 into the error line and the status 254.
// The word is typed in lower case but printed as the table names it.
TEST(ShellMode, ShellWithArgumentsFailsFromCommandLine) {
  MemoryHost host;
  host.files[kDisk] = ImageBuilder(MediaType::k2D).bytes();
  host.input_lines.push_back("exit");
  test::RunOutput run = run_in_process(host, {kDisk, "shell", "x"});
  EXPECT_EQ(run.out, kBanner + "\nCommand 'SHELL' execute error\n");
  EXPECT_EQ(run.status, 254);
  EXPECT_EQ(host.input_lines.size(), 1u) << "no line may be read";
}

// Serves files and input from a MemoryHost but starts programs on the real
// host, so a failed start reports the operating system's own reason.
class RealProgramsHost final : public HostWrapper {
 public:
  explicit RealProgramsHost(MemoryHost& inner) : HostWrapper(inner), system_(make_system_host()) {}
  // This is the one call taken away from the MemoryHost; the arguments are passed on unchanged,
  // with the program's path as the first of them.
  RunResult run_program(const std::string& path, const std::vector<std::string>& args) override {
    return system_->run_program(path, args);
  }

 private:
  std::unique_ptr<Host> system_;
};

// Tries a path in a missing directory and a bare name that cannot be found. Setting COMSPEC keeps
// the POSIX shell out of it, so the start itself fails. The session must go on to "help" and end
// with status 0, because a program that does not start does not set command_failed.
TEST(ShellMode, InterpreterThatCannotStartIsReportedOnStderr) {
  for (const char* comspec : {"/no/such/dir/command.com", "no-such-interpreter-here"}) {
    SCOPED_TRACE(comspec);
    MemoryHost memory;
    memory.files[kDisk] = ImageBuilder(MediaType::k2D).bytes();
    memory.input_lines = {"dir", "help", "exit"};
    memory.env["COMSPEC"] = comspec;
    RealProgramsHost host(memory);
    test::RunOutput run = run_in_process(host, {kDisk, "SHELL"});
    const std::string& err = run.err;
    if (test::on_windows()) {
      // The reason is the system's message text, which depends on its language.
      EXPECT_EQ(err.rfind("Error: ", 0), 0u) << err;
      // "Error: " and the line end are 8 characters together, so a longer text proves that some
      // reason was given. The next check then makes sure that the only line end is the last
      // character.
      EXPECT_GT(err.size(), 8u) << err;
      EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
    } else {
      EXPECT_EQ(err, std::string("Error: ") + std::strerror(ENOENT) + "\n");
    }
    EXPECT_EQ(run.out, kBanner + prompts(2) + usage_text() + prompts(1));
    EXPECT_EQ(run.status, 0);
  }
}

// ---- SYNC on a mounted image -------------------------------------------------

// An image mounted from a MemoryHost, reached through a FaultHost so a test
// can make a later file call fail.
struct Mounted {
  // The members are initialized in the order they are declared, before this body runs. memory
  // therefore has to stay ahead of faults, and both faults and m ahead of ctx, which refers to
  // them. The image is only opened here; a test calls mount() itself.
  explicit Mounted(std::vector<uint8_t> image) {
    memory.files[kDisk] = std::move(image);
    m.host = &faults;
    m.disk_handle = faults.open(kDisk, OpenMode::kReadWrite);
  }
  bool mount() { return mount_image(m, m.image_number); }
  // Runs sync_image and keeps what it printed in out, replacing the text of the previous call. The
  // null argument vector is fine because SYNC ignores its arguments.
  int sync() {
    int result = 0;
    out = test::capture_out(m.out, [&] { result = sync_image(ctx, 1, nullptr); });
    return result;
  }
  // What a fresh mount of the DiskFile as it is now sees, and what it prints.
  std::string remount_fresh(MountState& fresh) {
    fresh.host = &memory;
    fresh.disk_handle = memory.open(kDisk, OpenMode::kReadWrite);
    return test::capture_out(fresh.out, [&] { EXPECT_TRUE(mount_image(fresh, 1)); });
  }
  MemoryHost memory;
  FaultHost faults{memory};
  MountState m;
  Context ctx{faults, m};
  std::string out;
};

constexpr uint8_t kFreeCluster = 0x10;
const SectorAddress kDataSector{0, 3, 1};  // a track apart from the FAT and directory

// Holds one file, whose entry is the first in the directory, so a test can rename it at the start
// of directory_buffer. Names there are padded with spaces to six characters.
std::vector<uint8_t> image_with_file(bool write_protected) {
  ImageBuilder b(MediaType::k2D);
  b.add_file("OLD.BAS", std::vector<uint8_t>(300, 0x41));
  b.set_write_protect(write_protected ? 1 : 0);
  return b.bytes();
}

// A change as a command makes it: a FAT mark, a renamed entry, a data sector.
void change_image(MountState& m, std::array<uint8_t, kSectorSize>& data) {
  ASSERT_EQ(m.fat_table[kFreeCluster], 0xFF);
  m.fat_table[kFreeCluster] = 0xC1;
  std::memcpy(&m.directory_buffer[0], "NEW   ", 6);
  m.fat_dir_modified = 1;
  data.fill(0x5A);
  write_sector(m, kDataSector, data.data());
}

// Looks at the result from two sides. The state that SYNC remounted shows that the changes
// survived and that nothing is left to write, and a fresh mount shows that they reached the
// DiskFile and not just the buffers.
TEST(SyncImage, WritesBackChangesAndRemounts) {
  Mounted d(image_with_file(false));
  ASSERT_TRUE(d.mount());
  std::array<uint8_t, kSectorSize> data{};
  change_image(d.m, data);
  ASSERT_EQ(d.sync(), 1);
  EXPECT_EQ(d.out, "") << "every FAT copy must match after the write-back";
  EXPECT_FALSE(d.ctx.command_failed);
  EXPECT_TRUE(d.m.mounted);
  EXPECT_EQ(d.m.fat_dir_modified, 0);
  EXPECT_EQ(d.m.track_cache.dirty, 0);
  EXPECT_EQ(d.m.fat_table[kFreeCluster], 0xC1) << "the remount reads the written FAT";
  EXPECT_EQ(std::memcmp(&d.m.directory_buffer[0], "NEW   ", 6), 0);

  MountState fresh;
  EXPECT_EQ(d.remount_fresh(fresh), "");
  EXPECT_EQ(fresh.fat_table, d.m.fat_table);
  EXPECT_EQ(fresh.directory_buffer, d.m.directory_buffer);
  std::array<uint8_t, kSectorSize> back{};
  // The data sector is read back separately, since the FAT and directory comparisons above say
  // nothing about it.
  ASSERT_TRUE(read_sector(fresh, kDataSector, back.data()));
  EXPECT_EQ(back, data);
}

// SYNC still returns 1 here, because the remount succeeds; the lost changes show only in the
// output and in command_failed. The remount must bring back the old FAT and the old name, and the
// DiskFile must stay the same byte for byte.
TEST(SyncImage, WriteProtectedImageDropsChangesAndRemounts) {
  Mounted d(image_with_file(true));
  ASSERT_TRUE(d.mount());
  std::vector<uint8_t> before = d.memory.files[kDisk];
  std::array<uint8_t, kFatTableSize> fat_before = d.m.fat_table;
  d.m.fat_table[kFreeCluster] = 0xC1;
  std::memcpy(&d.m.directory_buffer[0], "NEW   ", 6);
  d.m.fat_dir_modified = 1;
  ASSERT_EQ(d.sync(), 1);
  EXPECT_EQ(d.out, "Write protected\n\nDiskfile unmount error\n");
  EXPECT_TRUE(d.ctx.command_failed) << "the run must end as failed: the changes are lost";
  EXPECT_TRUE(d.m.mounted);
  EXPECT_EQ(d.m.fat_dir_modified, 0);
  EXPECT_EQ(d.m.fat_table, fat_before);
  EXPECT_EQ(std::memcmp(&d.m.directory_buffer[0], "OLD   ", 6), 0);
  EXPECT_EQ(d.memory.files[kDisk], before);
}

// A handler that reports the word and the count it was given and succeeds, so its output proves
// that the dispatcher really called it.
int probe(Context& ctx, int argc, char** argv) {
  ctx.mount.out->outf("probe ran: %s %d\n", argv[0], argc);
  return 1;
}

// Walks through a failed SYNC, the refusal of a command that needs the image, a command that runs
// without one, and a second SYNC that restores normal work.
TEST(SyncImage, FailedRemountRefusesImageCommandsUntilNextSync) {
  Mounted d(image_with_file(false));
  ASSERT_TRUE(d.mount());
  std::array<uint8_t, kFatTableSize> fat_before = d.m.fat_table;

  // Nothing was modified, so the write-back makes no file call and the next call counted belongs
  // to the remount. With changes pending, the same fault would hit the write-back instead.
  d.faults.fail_at(d.faults.calls() + 1, Fault::kError);  // the remount's first seek
  ASSERT_EQ(d.sync(), 0);
  EXPECT_TRUE(d.faults.fired());
  EXPECT_EQ(d.out, "Diskfile mount error\n");
  EXPECT_FALSE(d.m.mounted);

  // Both entries share one handler and differ in needs_image, so that flag alone decides which is
  // refused.
  const CommandEntry needs_image{"PROBE", probe, true};
  const CommandEntry no_image{"FREE", probe, false};
  char probe_word[] = "PROBE";
  char free_word[] = "FREE";
  char* probe_argv[] = {probe_word, nullptr};
  char* free_argv[] = {free_word, nullptr};
  // Starts at a value that neither the dispatcher's refusal nor probe returns, so the 0 checked
  // below must come from the call.
  int result = -1;
  std::string out = test::capture_out(
      d.m.out, [&] { result = dispatch_command(d.ctx, needs_image, 1, probe_argv); });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(out,
            "No diskimage mounted; SYNC to mount it again\n"
            "\nCommand 'PROBE' execute error\n");
  out =
      test::capture_out(d.m.out, [&] { result = dispatch_command(d.ctx, no_image, 1, free_argv); });
  EXPECT_EQ(out, "probe ran: FREE 1\n");

  // The fault fired once and is spent. The empty output also shows that the unmount step reports
  // no error when no image is mounted.
  ASSERT_EQ(d.sync(), 1);
  EXPECT_EQ(d.out, "");
  EXPECT_TRUE(d.m.mounted);
  EXPECT_EQ(d.m.fat_table, fat_before);
  out = test::capture_out(d.m.out,
                          [&] { result = dispatch_command(d.ctx, needs_image, 1, probe_argv); });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(out, "probe ran: PROBE 1\n");
}

}  // namespace
}  // namespace vfimg
