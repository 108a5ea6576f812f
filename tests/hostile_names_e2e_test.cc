// LOAD and BLOAD on images whose stored names would reach outside the working
// folder, name the folder itself, or hold bytes no host name should, and on
// working folders where the mapped name is already taken by a folder, a link,
// a pipe or the DiskFile itself. Whatever the name, no host file outside the
// working folder is created or changed, nothing but an ordinary file of the
// folder is ever written, and each entry gets a safe name or a clear refusal.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "disk_inspect.h"

namespace vfimg::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kOutside = "outside.txt";  // a file next to the working folder

// What the working folder holds before the run, under the name the stored
// name maps to.
enum class Taken {
  kNothing,
  kFolder,
  kLinkOut,
  kDanglingLinkOut,
  kPipe,
  kHardLinkOut,
  kDiskFile,  // the DiskFile itself bears the name
};

struct NameCase {
  std::string label;
  std::string stored;     // the 9 bytes of the entry's name and extension
  std::string host_name;  // the name LOAD writes, or refuses to write
  Taken taken = Taken::kNothing;
  std::string refusal = "";  // text the output holds when the entry is refused
  int status = 0;            // 254: the refused entry makes the command fail
};

std::string stored_name(const char* bytes, size_t n = 9) { return std::string(bytes, n); }

const NameCase kNameCases[] = {
    {"parent folder and a slash", "../Q7ZQQ9", ".._Q7Z.QQ9"},
    {"absolute path", "/ETC/X   ", "_ETC_X"},
    {"the parent folder", "..       ", "__"},
    {"the folder itself", ".        ", "_"},
    {"dots as name and extension", ".     .  ", "..."},
    {"a dot as extension only", "      .  ", "__"},
    {"all spaces", "         ", "_"},
    {"nul bytes inside", stored_name("A\0B\0\0\0C\0D"), "A_B___.C_D"},
    {"bytes 0x80 to 0xFF", "\x80\xA5\xDF\xE0\xFE\xFF\x81\x9F\xFF",
     "\x80\xA5\xDF\xE0\xFE\xFF.\x81\x9F\xFF"},
    {"slashes only", "//////// ", "______.__"},
    {"a folder of that name", "SUB      ", "SUB", Taken::kFolder, "Datafile open error", 254},
    {"a link of that name out of the folder", "LINK     ", "LINK", Taken::kLinkOut,
     "Datafile open error", 254},
    {"a dangling link out of the folder", "DANGLE   ", "DANGLE", Taken::kDanglingLinkOut,
     "Datafile open error", 254},
    {"a pipe of that name", "PIPE     ", "PIPE", Taken::kPipe, "Datafile open error", 254},
    {"a hard link to a file out of the folder", "HARD     ", "HARD", Taken::kHardLinkOut,
     "Datafile open error", 254},
    {"the name of the DiskFile", "DISK  D88", "DISK.D88", Taken::kDiskFile,
     "Is the diskfile itself", 254},
};

const std::vector<uint8_t> kOutsideBytes = bytes_of("outside the working folder\n");

std::vector<uint8_t> disk_with(const std::string& stored) {
  ImageBuilder b(MediaType::k2D);
  b.add_file("X", pattern_bytes(300, 7), kAttrBinary, 0x9000);
  std::memcpy(b.entry(0), stored.data(), kPackedNameSize);
  b.add_file("AFTER.BIN", pattern_bytes(20, 8), kAttrBinary, 0x9000);
  return b.bytes();
}

void make_taken(Taken taken, const fs::path& work, const fs::path& name) {
  const fs::path outside = work.parent_path() / kOutside;
  switch (taken) {
    case Taken::kNothing:
    case Taken::kDiskFile:
      break;
    case Taken::kFolder:
      fs::create_directory(name);
      write_file((name / "inside").string(), kOutsideBytes);
      break;
    case Taken::kLinkOut:
      fs::create_symlink(fs::path("..") / kOutside, name);
      break;
    case Taken::kDanglingLinkOut:
      fs::create_symlink(fs::path("..") / "created-outside", name);
      break;
    case Taken::kPipe:
      ASSERT_EQ(mkfifo(name.c_str(), 0600), 0);
      break;
    case Taken::kHardLinkOut:
      fs::create_hard_link(outside, name);
      break;
  }
}

TEST(HostileNames, LoadAndBloadWriteOnlyOrdinaryFilesOfTheWorkingFolder) {
  for (const NameCase& c : kNameCases) {
    for (const char* command : {"LOAD", "BLOAD"}) {
      SCOPED_TRACE(std::string(command) + ": " + c.label);
      TempDir root;
      const fs::path work = root.path() / "work";
      fs::create_directory(work);
      write_file((root.path() / kOutside).string(), kOutsideBytes);
      const std::vector<uint8_t> disk = disk_with(c.stored);
      const std::string disk_name = c.taken == Taken::kDiskFile ? c.host_name : kDisk;
      write_file((work / disk_name).string(), disk);
      make_taken(c.taken, work, work / c.host_name);
      const auto outside_before = folder_contents(root.path());
      const auto work_before = folder_contents(work);

      // A pipe without reader must not hold the run: `timeout` ends a hang.
      RunOutput r =
          run_binary("timeout", {"20", VFIMG_BINARY, disk_name, command, "*.*"}, work.string());
      if (r.status == 124) {
        ADD_FAILURE() << "the run hung";
        continue;
      }

      EXPECT_TRUE(folder_contents(root.path()) == outside_before)
          << "something changed outside the folder";
      EXPECT_EQ(read_file((work / disk_name).string()), disk) << "the DiskFile changed";
      if (c.refusal.empty()) {
        EXPECT_NE(r.out.find("\" to \"" + c.host_name + "\""), std::string::npos) << r.out;
        EXPECT_EQ(r.status, 0) << r.out;
        std::vector<uint8_t> expected = pattern_bytes(300, 7);
        if (std::string(command) == "LOAD") {
          expected.insert(expected.begin(), {0x00, 0x90, 0x2C, 0x91});
          expected.resize(2 * kSectorSize, 0);
        }
        EXPECT_EQ(read_file((work / c.host_name).string()), expected);
        EXPECT_EQ(fs::symlink_status(work / c.host_name).type(), fs::file_type::regular);
      } else {
        EXPECT_NE(r.out.find(c.refusal), std::string::npos) << r.out;
        EXPECT_EQ(r.status, c.status) << r.out;
        auto work_after = folder_contents(work);
        work_after.erase("AFTER.BIN");  // loaded when the refusal skips only its entry
        EXPECT_TRUE(work_after == work_before) << "a taken name was written through";
      }
    }
  }
}

}  // namespace
}  // namespace vfimg::test
