// Host files and the DiskFile when the host refuses: standard output keeps the
// command's own message, standard error names the file and the host's reason,
// the status says the run failed, and nothing the run could not finish is
// left changed. The runs go through the whole entry sequence on the in-memory
// host, with one chosen file call failing.
#include <gtest/gtest.h>

#include "disk_inspect.h"
#include "support/fault_host.h"

namespace vfimg::test {
namespace {

// The text that the injected fault reports. Finding the same words on standard error shows that
// the host's reason reached the user unchanged.
constexpr const char* kReason = "No space left on device";

std::vector<uint8_t> hello_disk() {
  ImageBuilder b(MediaType::k2D);
  b.add_file("HELLO.BAS", bytes_of("10 PRINT \"HI\"\r\n"));
  return b.bytes();
}

// One run with one failing host call. In these cases status 255 means the DiskFile could not be
// opened or mounted, and 254 means that the command, or writing the image back after it, failed.
struct FailureCase {
  std::string name;
  std::vector<std::string> words;
  std::string failing_call;  // prefix of the call in a dry run's log; "" fails none
  Fault fault;
  std::string out;  // after the banner
  std::string err;
  int status;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FailureCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

// Holds no state, since each run builds its own hosts. The parameterized tests are registered as
// Cases/HostFailure, so the plain TEST below can use the same suite name.
class HostFailure : public testing::TestWithParam<FailureCase> {};

// Host files the case starts with, beside the DiskFile.
std::map<std::string, std::vector<uint8_t>> starting_files() {
  // HELLO.BAS and out.bin already exist as targets of LOAD and READ, so a failed replacement that
  // damaged the old contents would show. NEW.TXT is the source for SAVE and WRITE.
  return {{kDisk, hello_disk()},
          {"HELLO.BAS", bytes_of("old")},
          {"NEW.TXT", bytes_of("new text")},
          {"out.bin", bytes_of("old out")}};
}

TEST_P(HostFailure, SaysWhichFileAndWhyAndChangesNothing) {
  const FailureCase& c = GetParam();
  // A run without faults records the host calls, from which the number of the call to fail is
  // taken. This works because the second run starts from equal files and words, and so makes the
  // same calls up to that point.
  MemoryHost dry;
  dry.files = starting_files();
  run_on(dry, c.words);
  long n = c.failing_call.empty() ? 0 : call_number(dry, c.failing_call);
  // Without this check a prefix that matches no call would give 0, no fault would be injected, and
  // the case would fail later with a misleading difference in output.
  ASSERT_TRUE(c.failing_call.empty() || n > 0) << "no call " << c.failing_call;

  // A fresh host is needed because the dry run has changed its own files. FaultHost wraps this
  // one, so the files and handles can be examined directly afterwards.
  MemoryHost inner;
  inner.files = starting_files();
  FaultHost host(inner);
  host.set_reason(kReason);
  // Calls count from 1, so 0 injects nothing. ReadOntoTheDiskFile relies on that, as its refusal
  // comes from the program and its fault value has no effect.
  host.fail_at(n, c.fault);
  RunOutput r = run_on(host, c.words);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.status, c.status);
  // The whole map is compared, so a temporary .vfimg- file left behind fails the case just as a
  // changed target or DiskFile does.
  EXPECT_EQ(inner.files, starting_files()) << "every file stays as it was, none is added";
  // Handles must be released on the failure paths too, including the one where the close itself
  // reports the error.
  EXPECT_EQ(inner.open_handles(), 0);
}

// There is no space at the end because LOAD prints its error text directly after the closing
// quote. The SAVE line below does end in a space.
const std::string kLoading = "Loading \"HELLO  BAS\" to \"HELLO.BAS\"";
const std::string kSaving = "Saving \"NEW.TXT\" to \"NEW   TXT\" ";
// The place of the ID sector on a 2D disk. With 16 sectors a side and 8 a cluster, cylinder 18,
// head 1, sector 13 gives (18 * 2 + 1) * 2 + (13 - 1) / 8 = 75. The cases that fail to open the
// host file do not expect this line, since the open comes before it is printed.
const std::string kDirect = "Direct Access from(H:1,C:18,R:13,crustor: 75) length(  1 sector)\n";

// The closing line of a failed command. The KILL case goes without it, because there the command
// succeeds and only the write-back of the image fails.
std::string failed(const char* command) {
  return std::string("\nCommand '") + command + "' execute error\n";
}
// The path is the name the user gave, even when the failing call was on the temporary file: a
// failed write to .vfimg-HELLO.BAS. is reported for HELLO.BAS.
std::string because(const std::string& path) { return "vfimg: " + path + ": " + kReason + "\n"; }

// The LOAD cases fail its steps in turn: create the temporary file, write, close, rename. Until
// the rename succeeds the old file must survive. GoogleTest builds the test names from the name
// field, so those must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostFailure,
    testing::Values(FailureCase{"DiskFileCannotBeOpened",
                                {"FILES"},
                                "open disk.d88",
                                Fault::kError,
                                "Diskfile open error\n\n",
                                because(kDisk),
                                255},
                    FailureCase{"DiskFileHeaderCannotBeRead",
                                {"FILES"},
                                "read disk.d88",
                                Fault::kError,
                                "Diskfile mount error\n",
                                because(kDisk),
                                255},
                    FailureCase{"DiskFileCannotBeWrittenBack",
                                {"KILL", "HELLO.BAS"},
                                "write disk.d88",
                                Fault::kError,
                                "Killing \"HELLO  BAS\"\nDiskfile unmount error\n",
                                because(kDisk),
                                254},
                    FailureCase{"LoadCannotCreate",
                                {"LOAD", "HELLO.BAS"},
                                "open .vfimg-HELLO.BAS.",
                                Fault::kError,
                                kLoading + "Datafile open error\n" + failed("LOAD"),
                                because("HELLO.BAS"),
                                254},
                    FailureCase{"LoadCannotWrite",
                                {"LOAD", "HELLO.BAS"},
                                "write .vfimg-HELLO.BAS.",
                                Fault::kError,
                                kLoading + "Datafile output error\n" + failed("LOAD"),
                                because("HELLO.BAS"),
                                254},
                    FailureCase{"LoadCannotClose",
                                {"LOAD", "HELLO.BAS"},
                                "close .vfimg-HELLO.BAS.",
                                Fault::kError,
                                kLoading + "Datafile output error\n" + failed("LOAD"),
                                because("HELLO.BAS"),
                                254},
                    FailureCase{"LoadCannotRename",
                                {"LOAD", "HELLO.BAS"},
                                "rename .vfimg-HELLO.BAS.",
                                Fault::kError,
                                kLoading + "Datafile output error\n" + failed("LOAD"),
                                because("HELLO.BAS"),
                                254},
                    FailureCase{"SaveCannotOpen",
                                {"SAVE", "NEW.TXT"},
                                "open NEW.TXT",
                                Fault::kError,
                                kSaving + "Datafile(input) open error\n" + failed("SAVE"),
                                because("NEW.TXT"),
                                254},
                    FailureCase{"SaveCannotRead",
                                {"SAVE", "NEW.TXT"},
                                "read NEW.TXT",
                                Fault::kError,
                                kSaving + "Datafile input error\n" + failed("SAVE"),
                                because("NEW.TXT"),
                                254},
                    FailureCase{"WriteCannotOpen",
                                {"WRITE", "ID", "NEW.TXT"},
                                "open NEW.TXT",
                                Fault::kError,
                                "Datafile(input) open error\n" + failed("WRITE"),
                                because("NEW.TXT"),
                                254},
                    FailureCase{"WriteCannotRead",
                                {"WRITE", "ID", "NEW.TXT"},
                                "read NEW.TXT",
                                Fault::kError,
                                kDirect + "Datafile input error\n" + failed("WRITE"),
                                because("NEW.TXT"),
                                254},
                    FailureCase{"ReadCannotCreate",
                                {"READ", "ID", "out.bin"},
                                "open .vfimg-out.bin.",
                                Fault::kError,
                                "Datafile(output) open error\n" + failed("READ"),
                                because("out.bin"),
                                254},
                    FailureCase{"ReadCannotWrite",
                                {"READ", "ID", "out.bin"},
                                "write .vfimg-out.bin.",
                                Fault::kNothing,
                                kDirect + "Datafile output error\n" + failed("READ"),
                                because("out.bin"),
                                254},
                    FailureCase{"ReadCannotRename",
                                {"READ", "ID", "out.bin"},
                                "rename .vfimg-out.bin.",
                                Fault::kError,
                                kDirect + "Datafile output error\n" + failed("READ"),
                                because("out.bin"),
                                254},
                    FailureCase{"ReadOntoTheDiskFile",
                                {"READ", "ID", "disk.d88"},
                                "",
                                Fault::kError,
                                "Datafile(output) open error\n" + failed("READ"),
                                "vfimg: disk.d88: is the DiskFile itself\n",
                                254}),
    [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// A missing file is named with the host's own words.
TEST(HostFailure, MissingDiskFileGivesTheHostsReason) {
  // The host starts without files, so the open fails by itself and the reason comes from
  // MemoryHost, not from an injected fault.
  MemoryHost host;
  RunOutput r = run_on(host, {"FILES"});
  EXPECT_EQ(r.out, "Diskfile open error\n\n");
  EXPECT_EQ(r.err, "vfimg: disk.d88: No such file or directory\n");
  EXPECT_EQ(r.status, 255);
}

}  // namespace
}  // namespace vfimg::test
