// Host files a run may not write, tried as an ordinary user (setpriv to
// nobody) in a folder that user may write: LOAD, BLOAD and READ give their
// open-error line and status 254 and leave the file as it was, although
// writing beside it and renaming would get round its permissions. And writes
// past the file size limit (ulimit -f) fail as output errors that leave no
// temporary file, instead of killing the run.
#include <unistd.h>

#include <filesystem>

#include "disk_inspect.h"
#include "e2e_harness.h"

namespace vfimg::test {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

std::vector<uint8_t> disk_of_three() {
  ImageBuilder b(MediaType::k2D);
  b.add_file("F.DAT", pattern_bytes(300, 1));
  b.add_file("B.BIN", pattern_bytes(300, 2), kAttrBinary, 0xC000);
  b.add_file("BIG.DAT", pattern_bytes(5000, 3));
  return b.bytes();
}

// A copy of vfimg in `dir` that nobody may run: the build folder can lie in
// a home folder that only its owner may enter.
std::string vfimg_for_nobody(const fs::path& dir) {
  const fs::path copy = dir / "vfimg";
  fs::copy_file(VFIMG_BINARY, copy, fs::copy_options::overwrite_existing);
  fs::permissions(copy, fs::perms(0755));
  return copy.string();
}

// Only names that came into the folder during the run (temporary files).
std::vector<std::string> new_names(const std::map<std::string, FolderEntry>& before,
                                   const fs::path& dir) {
  std::vector<std::string> added;
  for (const auto& [name, entry] : folder_contents(dir)) {
    if (before.count(name) == 0) added.push_back(name);
  }
  return added;
}

struct UnwritableCase {
  std::string label;
  std::vector<std::string> words;  // after the DiskFile
  std::string target;
  bool owned_by_nobody;  // else root's, with the usual 0644
  std::string out;       // after the banner
};

TEST(UnwritableHostFiles, AnOrdinaryUserGetsTheOpenErrorAndTheFileStays) {
  if (getuid() != 0 || find_program("setpriv").empty()) {
    GTEST_SKIP() << "needs root and setpriv to run as nobody";
  }
  const std::string loading_f = "Loading \"F      DAT\" to \"F.DAT\"";
  const UnwritableCase cases[] = {
      {"LOAD over root's file",
       {"LOAD", "F.DAT"},
       "F.DAT",
       false,
       loading_f + "Datafile open error\n\nCommand 'LOAD' execute error\n"},
      {"LOAD over a read-only file of nobody's",
       {"LOAD", "F.DAT"},
       "F.DAT",
       true,
       loading_f + "Datafile open error\n\nCommand 'LOAD' execute error\n"},
      {"BLOAD over root's file",
       {"BLOAD", "B.BIN"},
       "B.BIN",
       false,
       "Loading \"B     *BIN\" to \"B.BIN\"Datafile open error\n\nCommand 'BLOAD' execute error\n"},
      {"READ over root's file",
       {"READ", "DIR", "dir.bin"},
       "dir.bin",
       false,
       "Datafile(output) open error\n\nCommand 'READ' execute error\n"},
      {"READ over a read-only file of nobody's",
       {"READ", "DIR", "dir.bin"},
       "dir.bin",
       true,
       "Datafile(output) open error\n\nCommand 'READ' execute error\n"},
  };
  for (const UnwritableCase& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir root;
    const fs::path work = root.path() / "work";
    fs::create_directory(work);
    fs::permissions(root.path(), fs::perms(0755));
    fs::permissions(work, fs::perms(0777));  // nobody may write the folder
    const std::string disk = (work / kDiskName).string();
    write_file(disk, disk_of_three());
    fs::permissions(disk, fs::perms(0666));
    const std::string target = (work / c.target).string();
    const std::vector<uint8_t> old_bytes = bytes_of("old contents");
    write_file(target, old_bytes);
    if (c.owned_by_nobody) {
      ASSERT_EQ(chown(target.c_str(), kNobody, kNogroup), 0);
      fs::permissions(target, fs::perms(0444));
    } else {
      fs::permissions(target, fs::perms(0644));
    }
    const auto before = folder_contents(work);
    std::vector<std::string> args{"--reuid=nobody",
                                  "--regid=nogroup",
                                  "--clear-groups",
                                  "timeout",
                                  "20",
                                  vfimg_for_nobody(root.path()),
                                  kDiskName};
    args.insert(args.end(), c.words.begin(), c.words.end());
    RunOutput r = run_binary("setpriv", args, work.string());
    EXPECT_EQ(r.out, kBanner + c.out);
    EXPECT_EQ(r.err, "vfimg: " + c.target + ": Permission denied\n");
    EXPECT_EQ(r.status, 254);
    EXPECT_EQ(read_file(target), old_bytes);
    EXPECT_EQ(new_names(before, work), std::vector<std::string>{});
  }
}

// The same user may replace a file of its own that it may write.
TEST(UnwritableHostFiles, AWritableFileOfTheUsersOwnIsReplaced) {
  if (getuid() != 0 || find_program("setpriv").empty()) {
    GTEST_SKIP() << "needs root and setpriv to run as nobody";
  }
  TempDir root;
  const fs::path work = root.path() / "work";
  fs::create_directory(work);
  fs::permissions(root.path(), fs::perms(0755));
  fs::permissions(work, fs::perms(0777));
  const std::string disk = (work / kDiskName).string();
  write_file(disk, disk_of_three());
  fs::permissions(disk, fs::perms(0666));
  const std::string target = (work / "F.DAT").string();
  write_file(target, bytes_of("old"));
  ASSERT_EQ(chown(target.c_str(), kNobody, kNogroup), 0);
  fs::permissions(target, fs::perms(0640));
  RunOutput r = run_binary("setpriv",
                           {"--reuid=nobody", "--regid=nogroup", "--clear-groups", "timeout", "20",
                            vfimg_for_nobody(root.path()), kDiskName, "LOAD", "F.DAT"},
                           work.string());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(read_file(target).size(), 2u * 256);
  EXPECT_EQ(permissions_of(target), fs::perms(0640));
}

// A file size limit below what a command writes: the write fails as an
// output error, the file of that name stays as it was and no temporary
// file is left (dash's ulimit -f counts 512-byte blocks).
TEST(FileSizeLimit, AnOversizedWriteFailsAsAnOutputError) {
  struct LimitCase {
    std::string binary;
    std::vector<std::string> words;
    std::string target;
    std::string out;
    std::string err;
    int status;
  };
  const LimitCase cases[] = {
      {VFIMG_BINARY,
       {kDiskName, "LOAD", "BIG.DAT"},
       "BIG.DAT",
       kBanner + "Loading \"BIG    DAT\" to \"BIG.DAT\"Datafile output error\n\nCommand 'LOAD' "
                 "execute error\n",
       "vfimg: BIG.DAT: File too large\n",
       254},
      {VFIMG_DISK_BINARY,
       {"new", "BIG.DAT", "2D", "--force"},
       "BIG.DAT",
       "",
       "vfimg-disk: cannot write BIG.DAT: File too large\n",
       2},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.words[1]);
    TempDir dir;
    write_file(dir.file(kDiskName), disk_of_three());
    write_file(dir.file(c.target), bytes_of("old"));
    const auto before = folder_contents(dir.path());
    std::vector<std::string> args{"-c", "ulimit -f 4; exec \"$@\"", "sh", c.binary};
    args.insert(args.end(), c.words.begin(), c.words.end());
    RunOutput r = run_binary("sh", args, dir.path().string());
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(read_file(dir.file(c.target)), bytes_of("old"));
    EXPECT_EQ(new_names(before, dir.path()), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace vfimg::test
