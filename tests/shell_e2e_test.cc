// Shell sessions and SYNC through the real binary: lines on standard input,
// whole transcripts on standard output, and a stand-in command interpreter.
#include <filesystem>
#include <string>
#include <vector>

#include "e2e_harness.h"
#include "frontend/command_table.h"
#include "fs/image_builder.h"
#include "host/memory_host.h"

namespace vfimg::test {
namespace {

std::vector<uint8_t> blank_disk() { return ImageBuilder(MediaType::k2D).bytes(); }

// Has no files, for the session where SYNC finds nothing to write back: protection alone must not
// make it fail.
std::vector<uint8_t> protected_disk() {
  ImageBuilder b(MediaType::k2D);
  b.set_write_protect(1);
  return b.bytes();
}

// The file gives NAME something to rename, so that SYNC then has a change which the protection
// refuses.
std::vector<uint8_t> protected_disk_with_file() {
  ImageBuilder b(MediaType::k2D);
  b.add_file("A.BAS", {'1', '0', ' ', 'E', 'N', 'D'});
  b.set_write_protect(1);
  return b.bytes();
}

const std::string kRenamed = "Filename changed\n";
// What SYNC prints when protection refuses the changes. It comes after kRenamed in the same
// transcript: the rename itself reports success, and the refusal shows only once the change is to
// be written back.
const std::string kProtectedSync = "Write protected\n\nDiskfile unmount error\n";

// Gives the text of n prompts in a row with no command output between them. A prompt is also
// printed when the input has ended, so n can exceed the number of input lines: "shell\n" gives
// prompts(3), one that reads the line, one of the inner shell that meets the end of input, and one
// of the outer shell that meets it too.
std::string prompts(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "\n>\n";
  return s;
}

// Compares the whole DiskFile, so a write-back that changed any byte would show even where the
// transcript is right.
void expect_disk_unchanged(const E2EResult& r) { EXPECT_EQ(r.disk_after, r.disk_before); }

class ShellE2E : public testing::TestWithParam<E2ECase> {};

// The transcript is matched as a whole, so a case must count its prompts and cut lines exactly. In
// long_line_cut_to_159, "echo " takes 5 of the 159 characters kept, which leaves 154 of the 300
// z's to be echoed.
TEST_P(ShellE2E, Runs) { run_e2e_case(GetParam()); }

// Without COMSPEC the system shell runs the line, so these cases also show
// that vfimg's own output is flushed before the child writes.
INSTANTIATE_TEST_SUITE_P(
    Sessions, ShellE2E,
    testing::Values(E2ECase{"usage_words_then_exit",
                            blank_disk,
                            {"shell"},
                            "\n>\n" + usage_text() + "\n>\n" + usage_text() + "\n>\n" +
                                usage_text() + "\n>\n",
                            0,
                            {},
                            "HELP\n?\nusage\nExit\n",
                            {},
                            expect_disk_unchanged},
                    E2ECase{"end_of_input_ends_nested_shells",
                            blank_disk,
                            {"SHELL"},
                            prompts(3),
                            0,
                            {},
                            "shell\n",
                            {},
                            expect_disk_unchanged},
                    E2ECase{"one_exit_per_shell",
                            blank_disk,
                            {"SHELL"},
                            prompts(3) + usage_text() + prompts(1),
                            0,
                            {},
                            "shell\nquit all\nhelp\nQUIT\n",
                            {},
                            expect_disk_unchanged},
                    E2ECase{"shell_argument_in_shell",
                            blank_disk,
                            {"SHELL"},
                            "\n>\n\nCommand 'SHELL' execute error\n" + prompts(1),
                            254,  // a failed command of a session fails the run
                            {},
                            "shell x\nexit\n"},
                    E2ECase{"shell_argument_on_command_line",
                            blank_disk,
                            {"SHELL", "x"},
                            "\nCommand 'SHELL' execute error\n",
                            254,
                            {},
                            "exit\n"},
                    E2ECase{"sync_on_command_line",
                            blank_disk,
                            {"sync", "ignored"},
                            "",
                            0,
                            {},
                            "",
                            {},
                            expect_disk_unchanged},
                    E2ECase{"sync_on_protected_image_without_changes",
                            protected_disk,
                            {"SHELL"},
                            prompts(3),
                            0,
                            {},
                            "sync\nsync\n",
                            {},
                            expect_disk_unchanged},
                    E2ECase{"sync_on_protected_image_after_a_change",
                            protected_disk_with_file,
                            {"SHELL"},
                            prompts(1) + kRenamed + prompts(1) + kProtectedSync + prompts(1),
                            254,  // the change is lost: the run must not end as a success
                            {},
                            "name A.BAS B.BAS\nsync\nexit\n",
                            {},
                            expect_disk_unchanged},
                    E2ECase{"system_shell_output_in_order",
                            blank_disk,
                            {"SHELL"},
                            "\n>\nhello there\n\n>\nx|y|" + prompts(1),
                            0,
                            {},
                            "echo hello   there\nprintf '%s|' x y\nexit\n",
                            {"COMSPEC"},
                            nullptr,
                            std::nullopt,
                            "Windows has no POSIX shell"},
                    E2ECase{"system_shell_status_ignored",
                            blank_disk,
                            {"SHELL"},
                            "\n>\n\n>\nstill here\n\n>\n",
                            0,
                            {},
                            "false\necho still here\nexit\n",
                            {"COMSPEC"},
                            nullptr,
                            std::nullopt,
                            "Windows has no POSIX shell"},
                    E2ECase{"long_line_cut_to_159",
                            blank_disk,
                            {"SHELL"},
                            "\n>\n" + std::string(154, 'z') + "\n" + prompts(1),
                            0,
                            {},
                            "echo " + std::string(300, 'z') + "\nexit\n",
                            {"COMSPEC"},
                            nullptr,
                            std::nullopt,
                            "Windows has no POSIX shell"},
                    E2ECase{"interpreter_missing_keeps_shell",
                            blank_disk,
                            {"SHELL"},
                            prompts(3),
                            0,
                            {},
                            "dir\nsync\nexit\n",
                            {"COMSPEC=/no/such/command.com"}}),
    E2ECaseName());

// A stand-in interpreter: records its arguments (after its own name) in
// args.txt in the folder of the run, exits with a non-zero status, and acts on
// a few first words:
//   BREAK    saves the DiskFile and truncates it, so the next mount fails;
//   RESTORE  puts the saved DiskFile back;
//   SIGNAL   sends an interrupt and a quit signal to vfimg, its parent;
//   SELFINT  interrupts itself; it only lives on if the signal is ignored.
constexpr const char* kInterpreterScript = R"(#!/bin/sh
printf '[%s]' "$@" >> args.txt
printf '\n' >> args.txt
case "$2" in
  BREAK) cp disk.d88 saved.d88 && : > disk.d88 ;;
  RESTORE) cp saved.d88 disk.d88 ;;
  SIGNAL) kill -INT $PPID; kill -QUIT $PPID ;;
  SELFINT) kill -INT $$; echo survived > survived.txt ;;
esac
exit 7
)";

class InterpreterE2E : public testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so no case starts with script_ still
    // empty.
    if (on_windows()) GTEST_SKIP() << "the stand-in interpreter is a POSIX shell script";
    script_ = bin_.file("record-args");
    std::string text = kInterpreterScript;
    write_file(script_, std::vector<uint8_t>(text.begin(), text.end()));
    // The script is started as a program through its #! line, which needs the execute permission.
    std::filesystem::permissions(script_, std::filesystem::perms::owner_all);
  }
  // Builds a check of the script's log. Each start of the interpreter appends one line with every
  // argument in brackets, so the expected text also fixes how often it ran and in what order. The
  // lambda keeps its own copy of the string because it runs after this function has returned.
  static std::function<void(const E2EResult&)> args_are(const std::string& expected) {
    return [expected](const E2EResult& r) {
      std::vector<uint8_t> got = r.file("args.txt");
      EXPECT_EQ(std::string(got.begin(), got.end()), expected);
    };
  }
  TempDir bin_;
  std::string script_;
};

// In the first case the first word arrives in upper case and the others as typed. A line that is
// empty or all spaces still starts the interpreter, with /C alone. A tab does not separate words,
// so "files\tx" is one word, goes to the interpreter and is upper-cased whole. Quotes keep "a b"
// together and pass "" as an empty argument. The script's exit status of 7 leaves the run's status
// at 0.
TEST_F(InterpreterE2E, ReceivesSlashCAndTheWords) {
  std::string comspec = "COMSPEC=" + script_;
  // The table is local because script_ and bin_ get their values per test, too late for a table
  // built at namespace scope.
  const E2ECase cases[] = {
      {"words_after_slash_c",
       blank_disk,
       {"SHELL"},
       prompts(6),
       0,
       {},
       "dir /w\n\n   \nfiles\tx\ncopy \"a b\" \"\" c\nexit\n",
       {comspec},
       args_are("[/C][DIR][/w]\n[/C]\n[/C]\n[/C][FILES\tX]\n[/C][COPY][a b][][c]\n")},
      {"found_through_path",
       blank_disk,
       {"SHELL"},
       prompts(2),
       0,
       {},
       "type x\nexit\n",
       {"COMSPEC=record-args", "PATH=" + bin_.path().string() + ":/usr/bin:/bin"},
       args_are("[/C][TYPE][x]\n")},
      {"interrupts_reach_only_the_child",
       blank_disk,
       {"SHELL"},
       prompts(3) + usage_text() + prompts(1),
       0,
       {},
       "signal\nselfint\nhelp\nexit\n",
       {comspec},
       [](const E2EResult& r) {
         // An ignored signal stays ignored across exec, so a child started with interrupts still
         // ignored would outlive its own kill and write this file.
         EXPECT_FALSE(r.exists("survived.txt")) << "the child must get the default handler";
         EXPECT_EQ(r.disk_after, r.disk_before);
       }},
  };
  // The script appends to args.txt, so the expected logs hold only while each run has a folder of
  // its own.
  for (const E2ECase& c : cases) run_e2e_case(c);
}

// BREAK empties the DiskFile behind the running shell, and the next SYNC fails to mount it. The
// shell must go on without an image: usage still prints, a second SYNC fails the same way, and
// after RESTORE a SYNC succeeds silently. The typed words are in lower case, and the script
// matches them because the first word reaches it in upper case.
TEST_F(InterpreterE2E, FailedRemountLeavesShellRunningUntilSyncMountsAgain) {
  std::string comspec = "COMSPEC=" + script_;
  // Starts with the prompt that reads the sync line, so prompts() must not count that one again.
  // The first case has seven input lines: one prompt for break, one in each of the two failures,
  // one before the usage text and three for restore, sync and exit.
  const std::string mount_failed = "\n>\nDiskfile mount error\n\nCommand 'SYNC' execute error\n";
  const E2ECase cases[] = {
      {"restored_then_synced",
       blank_disk,
       {"SHELL"},
       prompts(1) + mount_failed + "\n>\n" + usage_text() + mount_failed + prompts(3),
       254,  // the session goes on, but the run reports the failed SYNCs
       {},
       "break\nsync\n?\nsync\nrestore\nsync\nexit\n",
       {comspec},
       expect_disk_unchanged},
      {"exit_without_image",
       blank_disk,
       {"SHELL"},
       prompts(1) + mount_failed + prompts(1),
       254,
       {},
       "break\nsync\nexit\n",
       {comspec},
       [](const E2EResult& r) { EXPECT_TRUE(r.disk_after.empty()); }},
  };
  // In the second case the shell exits with no image mounted: that adds no message, and the
  // DiskFile must stay empty, since nothing may be written back into it.
  for (const E2ECase& c : cases) run_e2e_case(c);
}

}  // namespace
}  // namespace vfimg::test
