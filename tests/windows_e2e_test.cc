// What only Windows has, through the real programs: one raw command line that
// vfimg splits itself, CR LF line ends on standard output, names from an image that would open a
// device or a second data stream, cmd.exe as the command interpreter, and Ctrl-Z as the end of
// input.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "disk_inspect.h"
#include "e2e_harness.h"
#include "tools/sample_image.h"

namespace vfimg::test {
namespace {

namespace fs = std::filesystem;

std::string with_crlf(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

TEST(WindowsOutput, LinesEndInCrLfAsForADosProgram) {
  TempDir dir;
  ImageBuilder b(MediaType::k2D, "CRLF");
  b.add_file("A.BAS", bytes_of("10 END\r\n"));
  write_file(dir.file(kDiskName), b.bytes());
  RunOutput files = run_vfimg_binary({kDiskName, "FILES"}, dir.path().string());
  EXPECT_EQ(files.raw_out, with_crlf(files.out));
  EXPECT_NE(files.out.find("Left crustor is"), std::string::npos) << files.out;

  RunOutput list = run_binary(VFIMG_DISK_BINARY, {"list", kDiskName}, dir.path().string());
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(list.raw_out, with_crlf(list.out));
  EXPECT_NE(list.out.find("\"CRLF\" 2D"), std::string::npos) << list.out;
}

struct RawLineCase {
  std::string label;
  std::string tail;                          // the command line after the program name
  std::vector<std::string> words;            // the words it must give (after the program name)
  std::vector<std::string> host_files = {};  // empty files in the folder first
  std::string error = "";                    // a splitting error on standard error instead
};

const RawLineCase kRawLines[] = {
    {"double quotes keep a disk pattern",
     "disk.d88 files \"HELLO.*\"",
     {"disk.d88", "files", "HELLO.*"}},
    {"tabs, single quotes and backquotes",
     "disk.d88\tFILES  'GAME.*'   `README.*` ",
     {"disk.d88", "FILES", "GAME.*", "README.*"}},
    {"a quoted part inside a word",
     "disk.d88 FILES HE\"LL\"O.* \"\"",
     {"disk.d88", "FILES", "HELLO.*", ""}},
    {"caret escapes", "disk.d88 FILES HE^LLO.BAS ^\"A", {"disk.d88", "FILES", "HELLO.BAS", "\"A"}},
    {"wildcards expand to host names, any case, sorted",
     "disk.d88 FILES *.txt",
     {"disk.d88", "FILES", "A.TXT", "b.txt"},
     {"b.txt", "A.TXT", "C.TXX"}},
    {"the DiskFile word expands too", "*.D88 FILES", {"disk.d88", "FILES"}},
    {"a pattern without match stays", "disk.d88 FILES *.XYZ", {"disk.d88", "FILES", "*.XYZ"}},
    {"? names a one-letter host file", "disk.d88 ?", {"disk.d88", "Q"}, {"Q"}},
    {"? reaches the usage without one", "disk.d88 ?", {"disk.d88", "?"}},
    {"quoted ? always reaches the usage", "disk.d88 \"?\"", {"disk.d88", "?"}, {"Q"}},
    {"unclosed quote", "disk.d88 FILES \"HELLO", {}, {}, "Unmached quote"},
    {"caret at the end", "disk.d88 FILES ^", {}, {}, "Illegal escape"},
    {"more than 999 words",
     "disk.d88 FILES" +
         [] {
           std::string s;
           for (int i = 0; i < 998; ++i) s += " x";
           return s;
         }(),
     {},
     {},
     "out of memory"},
};

// The line goes to vfimg.exe as it is, through CreateProcess, and the run must
// be the one its words give: the same output as an in-process run with them.
TEST(WindowsCommandLine, RawLinesAreSplitByTheProgram) {
  for (const RawLineCase& c : kRawLines) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    write_file(dir.file(kDiskName), build_sample_image());
    for (const std::string& name : c.host_files) write_file(dir.file(name), {});
    RunOutput r = run_command_line(VFIMG_BINARY, "vfimg " + c.tail, dir.path().string());
    if (!c.error.empty()) {
      EXPECT_EQ(r.err, c.error);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.status, 1);
      continue;
    }
    MemoryHost host;
    host.files[kDiskName] = build_sample_image();
    RunOutput expected = run_in_process(host, c.words);
    EXPECT_EQ(r.out, expected.out);
    EXPECT_EQ(r.status, expected.status);
    EXPECT_EQ(r.err, "");
  }
}

struct StoredName {
  std::string nine;     // the entry's name and extension bytes
  std::string written;  // the name LOAD writes in the folder
};

// Each name would open a device, a stream or another folder, or be changed by
// Windows itself, if it were used as it is stored.
const StoredName kDeviceAndStreamNames[] = {
    {"CON   BAS", "CON_.BAS"},
    {"NUL      ", "NUL_"},
    {"aux   X  ", "aux_.X"},
    {"COM1  BIN", "COM1_.BIN"},
    {"LPT9     ", "LPT9_"},
    {"A:B   TXT", "A_B.TXT"},
    {"X\\Y   TXT", "X_Y.TXT"},
    {"..\\..\\EVL", ".._.._.EVL"},
    {"A<B>C|?*\"", "A_B_C_.___"},
    {"ABC...   ", "ABC___"},
    {std::string("AB\x01\x1f  X  "), "AB__.X"},
};

std::vector<uint8_t> disk_with_names() {
  ImageBuilder b(MediaType::k2D);
  for (size_t i = 0; i < std::size(kDeviceAndStreamNames); ++i) {
    b.add_file("F" + std::to_string(i), pattern_bytes(300, static_cast<uint8_t>(i)));
    std::memcpy(b.entry(i), kDeviceAndStreamNames[i].nine.data(), kPackedNameSize);
  }
  return b.bytes();
}

std::set<std::string> folder_names(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

TEST(WindowsNames, LoadNeverOpensADeviceOrAStream) {
  TempDir root;
  fs::path work = root.path() / "work";
  fs::create_directory(work);
  write_file((work / kDiskName).string(), disk_with_names());
  RunOutput r = run_vfimg_binary({kDiskName, "LOAD", "*.*"}, work.string());
  EXPECT_EQ(r.status, 0) << r.out;
  std::set<std::string> expected{kDiskName};
  for (size_t i = 0; i < std::size(kDeviceAndStreamNames); ++i) {
    const std::string& name = kDeviceAndStreamNames[i].written;
    SCOPED_TRACE(name);
    expected.insert(name);
    EXPECT_NE(r.out.find("\" to \"" + name + "\"\n"), std::string::npos) << r.out;
    std::vector<uint8_t> bytes = pattern_bytes(300, static_cast<uint8_t>(i));
    bytes.resize(2 * kSectorSize, 0);
    EXPECT_EQ(read_file((work / name).string()), bytes);
  }
  EXPECT_EQ(folder_names(work), expected);
  EXPECT_EQ(folder_names(root.path()), std::set<std::string>{"work"});
}

TEST(WindowsNames, ANameTakenByAFolderIsRefused) {
  TempDir dir;
  ImageBuilder b(MediaType::k2D);
  b.add_file("SUB", pattern_bytes(10));
  write_file(dir.file(kDiskName), b.bytes());
  fs::create_directory(dir.path() / "SUB");
  RunOutput r = run_vfimg_binary({kDiskName, "LOAD", "SUB"}, dir.path().string());
  EXPECT_NE(r.out.find("Datafile open error"), std::string::npos) << r.out;
  EXPECT_EQ(r.status, 254);
  EXPECT_TRUE(fs::is_directory(dir.path() / "SUB"));
}

// A file with the read-only attribute is never replaced, though writing
// beside it and renaming would get round the mark: LOAD and READ give their
// open-error line, vfimg-disk its reason, and no temporary file is left.
TEST(WindowsReadOnly, AReadOnlyFileIsRefusedAndLeftAsItWas) {
  struct ReadOnlyCase {
    std::string binary;
    std::vector<std::string> args;
    std::string target;
    std::string out_has;
    int status;
  };
  const ReadOnlyCase cases[] = {
      {VFIMG_BINARY, {kDiskName, "LOAD", "F.DAT"}, "F.DAT", "Datafile open error", 254},
      {VFIMG_BINARY,
       {kDiskName, "READ", "DIR", "dir.bin"},
       "dir.bin",
       "Datafile(output) open error",
       254},
      {VFIMG_DISK_BINARY, {"add", "other.d88", "2D"}, "other.d88", "", 2},
  };
  for (const ReadOnlyCase& c : cases) {
    SCOPED_TRACE(c.args[1]);
    TempDir dir;
    ImageBuilder b(MediaType::k2D);
    b.add_file("F.DAT", pattern_bytes(10));
    write_file(dir.file(kDiskName), b.bytes());
    const std::vector<uint8_t> old_bytes =
        c.target == "other.d88" ? b.bytes() : bytes_of("old contents");
    write_file(dir.file(c.target), old_bytes);
    set_windows_attributes(dir.file(c.target), false, false, true);
    const auto before = folder_contents(dir.path());
    RunOutput r = run_binary(c.binary, c.args, dir.path().string());
    EXPECT_NE(r.out.find(c.out_has), std::string::npos) << r.out;
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_EQ(r.err.find("\n"), r.err.size() - 1) << "one reason: " << r.err;
    EXPECT_NE(r.err.find(c.target), std::string::npos) << r.err;
    EXPECT_TRUE(folder_contents(dir.path()) == before) << "a file was changed or left behind";
    set_windows_attributes(dir.file(c.target), false, false, false);  // so the folder can go
  }
}

// SAVE's host search finds ordinary and read-only files only: hidden and
// system files and folders are left alone, whatever the pattern.
TEST(WindowsHostSearch, SaveFindsOrdinaryAndReadOnlyFilesOnly) {
  TempDir dir;
  write_file(dir.file(kDiskName), ImageBuilder(MediaType::k2D).bytes());
  for (const char* name : {"A.TXT", "B.TXT", "C.TXT", "D.TXT"}) write_file(dir.file(name), {'x'});
  fs::create_directory(dir.path() / "E.TXT");
  set_windows_attributes(dir.file("B.TXT"), false, false, true);
  set_windows_attributes(dir.file("C.TXT"), true, false, false);
  set_windows_attributes(dir.file("D.TXT"), false, true, false);
  RunOutput r = run_vfimg_binary({kDiskName, "SAVE", "*.TXT"}, dir.path().string());
  EXPECT_EQ(r.status, 0) << r.out;
  for (const char* name : {"A.TXT", "B.TXT"}) {
    EXPECT_NE(r.out.find(std::string("Saving \"") + name + "\""), std::string::npos) << r.out;
  }
  for (const char* name : {"C.TXT", "D.TXT", "E.TXT"}) {
    EXPECT_EQ(r.out.find(name), std::string::npos) << r.out;
  }
  set_windows_attributes(dir.file("B.TXT"), false, false, false);  // so the folder can go
}

// SAVE's host search matches the long names by the command line's rules, not
// as FindFirstFile does: "A*" means names without an extension, and a short
// name (X~1.BAS for X.BASIC) never matches in place of the long one.
TEST(WindowsHostSearch, SaveMatchesLongNamesByTheCommandLinesRules) {
  const struct {
    const char* pattern;
    std::vector<std::string> files;
    std::vector<std::string> saved;  // in this order; the others not at all
  } cases[] = {
      {"A*", {"A", "AB", "AB.TXT"}, {"A", "AB"}},
      {"*.BAS", {"X.BASIC", "Y.BAS", "LONGNAME.BAS"}, {"LONGNAME.BAS", "Y.BAS"}},
      {"[ab].txt", {"A.TXT", "b.txt", "C.TXT"}, {"A.TXT", "b.txt"}},
      {"?.*", {"Q.DAT", "QQ.DAT", "R"}, {"Q.DAT", "R"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    TempDir dir;
    write_file(dir.file(kDiskName), ImageBuilder(MediaType::k2D).bytes());
    for (const std::string& name : c.files) write_file(dir.file(name), {'x'});
    RunOutput r = run_vfimg_binary({kDiskName, "SAVE", c.pattern}, dir.path().string());
    EXPECT_EQ(r.status, 0) << r.out;
    std::string expected;
    for (const std::string& name : c.saved) expected += "Saving \"" + name + "\"";
    std::string got;
    for (size_t at = r.out.find("Saving \""); at != std::string::npos;
         at = r.out.find("Saving \"", at + 1)) {
      got += r.out.substr(at, r.out.find('"', at + 8) + 1 - at);
    }
    EXPECT_EQ(got, expected) << r.out;
  }
}

std::string prompts(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "\n>\n";
  return s;
}

std::string cmd_exe() {
  const char* comspec = std::getenv("COMSPEC");
  return comspec != nullptr ? comspec : "C:\\windows\\system32\\cmd.exe";
}

TEST(WindowsShell, CmdExeRunsTheLinesThatAreNoCommand) {
  const std::string comspec = "COMSPEC=" + cmd_exe();
  const E2ECase cases[] = {
      {"words joined by single spaces",
       [] { return ImageBuilder(MediaType::k2D).bytes(); },
       {"SHELL"},
       "\n>\nhello there\n\n>\nyes\n" + prompts(1),
       0,
       {},
       "echo hello   there\r\nif exist disk.d88 echo yes\r\nexit\r\n",
       {comspec}},
      {"line cut at 159 characters",
       [] { return ImageBuilder(MediaType::k2D).bytes(); },
       {"SHELL"},
       "\n>\n" + std::string(154, 'z') + "\n" + prompts(1),
       0,
       {},
       "echo " + std::string(300, 'z') + "\nexit\n",
       {comspec}},
      {"ctrl-z ends the input as exit",
       [] { return ImageBuilder(MediaType::k2D).bytes(); },
       {"SHELL"},
       "\n>\n" + usage_text() + "\n>\n",
       0,
       {},
       "help\r\n\x1a"
       "help\r\n",
       {comspec}},
  };
  for (const E2ECase& c : cases) run_e2e_case(c);
}

// Without COMSPEC the default "command.com" is tried; wine has none, so the
// failure is reported the way a missing interpreter is everywhere.
TEST(WindowsShell, MissingInterpreterIsReportedAndTheShellGoesOn) {
  for (const std::string env : {"COMSPEC", "COMSPEC=C:\\no\\such\\cmd.exe"}) {
    SCOPED_TRACE(env);
    TempDir dir;
    write_file(dir.file(kDiskName), ImageBuilder(MediaType::k2D).bytes());
    RunOutput r = run_vfimg_binary({kDiskName, "SHELL"}, dir.path().string(),
                                   "dir\r\nhelp\r\nexit\r\n", {env});
    EXPECT_EQ(r.out, kBanner + prompts(2) + usage_text() + prompts(1));
    EXPECT_EQ(r.err.rfind("Error: ", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_EQ(r.status, 0);
  }
}

}  // namespace
}  // namespace vfimg::test
