// vfimg-disk's writing commands, and vfimg's host files, in a working folder
// where things lie in wait: links (live and dangling, out of the folder) at
// the temporary names and at the target, a device, pipes, and other names for
// the DiskFile (./d.d88, a hard link, a symbolic link). Whatever lies there,
// nothing outside the folder is written, nothing but an ordinary file is
// replaced, no run waits on its own lock, and no run hangs: each goes through
// `timeout`, so a regression fails instead of stopping the suite.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "disk_inspect.h"
#include "diskfile/image_walk.h"
#include "e2e_harness.h"
#include "tools/disk_tool.h"
#include "tools/raw_dump.h"

namespace vfimg::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kVictim = "victim";    // a file outside the working folder
constexpr const char* kNewName = "created";  // a name outside that must stay free
constexpr int kTimedOut = 124;               // timeout's status for a run it ended

// What lies in wait at a name of the working folder.
enum class Planted {
  kLinkOut,          // a link to the victim outside
  kDanglingLinkOut,  // a link to a free name outside
  kDevice,           // a character device (the null device's numbers)
  kPipe,             // a FIFO nobody reads or writes
  kFolder,
  kHardLinkToDisk,  // another name for d.d88
  kLinkToDisk,      // a symbolic link to d.d88
};

struct Plant {
  std::string name;
  Planted what;
};

struct TargetCase {
  std::string label;
  std::vector<std::string> args;  // vfimg-disk's words, run in the working folder
  std::vector<Plant> plants;
  std::string refusal;  // a text of the one failure line; "" when the command succeeds
};

// Makes the thing; false when this system does not let the tests make it.
bool plant(const fs::path& work, const Plant& p) {
  const fs::path at = work / p.name;
  switch (p.what) {
    case Planted::kLinkOut:
      fs::create_symlink(fs::path("..") / "outside" / kVictim, at);
      return true;
    case Planted::kDanglingLinkOut:
      fs::create_symlink(fs::path("..") / "outside" / kNewName, at);
      return true;
    case Planted::kDevice:
      return mknod(at.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    case Planted::kPipe:
      return mkfifo(at.c_str(), 0666) == 0;
    case Planted::kFolder:
      return fs::create_directory(at);
    case Planted::kHardLinkToDisk:
      fs::create_hard_link(work / "d.d88", at);
      return true;
    case Planted::kLinkToDisk:
      fs::create_symlink("d.d88", at);
      return true;
  }
  return false;
}

// The old fixed temporary names of every recipe, as an attacker would plant
// them, beside `target`.
std::vector<Plant> links_at_temporary_names(const std::string& target) {
  return {{target + ".tmp", Planted::kDanglingLinkOut},
          {".vfimg-" + target + ".tmp", Planted::kLinkOut}};
}

const std::string kNotOrdinary = "is not an ordinary file of one name";
const std::string kItself = "is the DiskFile itself";
const std::string kUnreadable = "(not a file that can be read)";

std::vector<TargetCase> target_cases() {
  std::vector<TargetCase> cases;
  // Links at the temporary names are never followed, whatever the command.
  const std::vector<std::pair<std::string, std::vector<std::string>>> writers = {
      {"n.d88", {"new", "n.d88", "2D"}},
      {"d.d88", {"new", "d.d88", "2D", "--force"}},
      {"d.d88", {"add", "d.d88", "2D"}},
      {"d.d88", {"remove", "d.d88", "2"}},
      {"n.d88", {"import", "n.d88", "dump.raw"}},
      {"d.d88", {"import", "d.d88", "dump.raw", "--append"}},
      {"o.raw", {"export", "d.d88", "1", "o.raw"}},
      {"o.d88", {"extract", "d.d88", "1", "o.d88"}},
      {"o.bin", {"get", "d.d88", "1", "F.DAT", "-o", "o.bin"}},
      {"m.svg", {"map", "d.d88", "1", "--svg", "m.svg"}},
  };
  for (const auto& [target, args] : writers) {
    cases.push_back({"links at the temporary names", args, links_at_temporary_names(target), ""});
  }
  // A target that is no ordinary file is refused untouched, even with --force.
  const std::vector<std::pair<std::string, Planted>> targets = {
      {"a live link out", Planted::kLinkOut}, {"a dangling link out", Planted::kDanglingLinkOut},
      {"a device", Planted::kDevice},         {"a pipe", Planted::kPipe},
      {"a folder", Planted::kFolder},
  };
  for (const auto& [label, what] : targets) {
    const std::vector<Plant> at_target{{"t", what}};
    cases.push_back({"new over " + label, {"new", "t", "2D", "--force"}, at_target, kNotOrdinary});
    cases.push_back(
        {"import over " + label, {"import", "t", "dump.raw", "--force"}, at_target, kNotOrdinary});
    cases.push_back({"export over " + label,
                     {"export", "d.d88", "1", "t", "--force"},
                     at_target,
                     kNotOrdinary});
    cases.push_back({"extract over " + label,
                     {"extract", "d.d88", "1", "t", "--force"},
                     at_target,
                     kNotOrdinary});
  }
  // A DiskFile that is no ordinary file of one name is not replaced either: a
  // link to it is refused (name the file itself), so is a hard-linked one.
  const std::vector<std::vector<std::string>> changers = {
      {"add", "x.d88", "2D"},
      {"remove", "x.d88", "2"},
      {"import", "x.d88", "dump.raw", "--append"}};
  for (const auto& args : changers) {
    cases.push_back(
        {"through a symbolic link", args, {{"x.d88", Planted::kLinkToDisk}}, kNotOrdinary});
    cases.push_back(
        {"through a hard link", args, {{"x.d88", Planted::kHardLinkToDisk}}, kNotOrdinary});
    cases.push_back({"a pipe", args, {{"x.d88", Planted::kPipe}}, kUnreadable});
  }
  // A device reads as an empty file, to which an image could be added.
  cases.push_back(
      {"a device", {"add", "x.d88", "2D"}, {{"x.d88", Planted::kDevice}}, kNotOrdinary});
  // Other names for the DiskFile as the file written: refused as the
  // DiskFile itself, at once, not after waiting for the run's own lock.
  const std::vector<std::pair<std::string, std::vector<Plant>>> other_names = {
      {"./d.d88", {}},
      {"h.d88", {{"h.d88", Planted::kHardLinkToDisk}}},
      {"s.d88", {{"s.d88", Planted::kLinkToDisk}}},
  };
  for (const auto& [name, plants] : other_names) {
    const std::string label = " onto " + name + ", another name of the DiskFile";
    for (const char* verb : {"export", "extract"}) {
      cases.push_back({verb + label, {verb, "d.d88", "1", name, "--force"}, plants, kItself});
    }
    cases.push_back(
        {"get" + label, {"get", "d.d88", "1", "F.DAT", "-o", name, "--force"}, plants, kItself});
    cases.push_back({"map" + label, {"map", "d.d88", "1", "--svg", name}, plants, kItself});
  }
  cases.push_back({"import of the DiskFile as its own dump",
                   {"import", "d.d88", "./d.d88", "--force"},
                   {},
                   "is both the DiskFile and the dump"});
  // Pipes are never opened to wait for their other end.
  cases.push_back(
      {"a pipe as the dump", {"import", "n.d88", "p"}, {{"p", Planted::kPipe}}, kUnreadable});
  cases.push_back({"list of a pipe", {"list", "p"}, {{"p", Planted::kPipe}}, kUnreadable});
  cases.push_back({"check of a pipe", {"check", "p"}, {{"p", Planted::kPipe}}, kUnreadable});
  return cases;
}

// Runs a program in `work` through `timeout`, with a short lock wait so that
// a run waiting on its own lock shows as a failure, not a long pause.
RunOutput run_bounded(const std::string& binary, const std::vector<std::string>& args,
                      const fs::path& work) {
  std::vector<std::string> words{"20", binary};
  words.insert(words.end(), args.begin(), args.end());
  return run_binary("timeout", words, work.string(), "", {"VFIMG_LOCK_TIMEOUT=5"});
}

// The sector dump of a formatted, empty 2D image.
std::vector<uint8_t> formatted_dump() {
  const ImageBuilder blank(MediaType::k2D);
  const std::vector<uint8_t> image = blank.bytes();
  return dump_image(image, walk_images(image).images.at(0), blank.geometry(), kDefaultFill).bytes;
}

struct Folders {
  TempDir root;
  fs::path work = root.path() / "work";
  fs::path outside = root.path() / "outside";
  Folders() {
    fs::create_directory(work);
    fs::create_directory(outside);
    write_file((outside / kVictim).string(), bytes_of("outside the working folder\n"));
    ImageBuilder one(MediaType::k2D, "ONE");
    one.add_file("F.DAT", bytes_of("stored\n"));
    write_file((work / "d.d88").string(),
               join_images({one.bytes(), ImageBuilder(MediaType::k2D, "TWO").bytes()}));
    write_file((work / "dump.raw").string(), formatted_dump());
  }
};

// Whether every entry that was in the folder is still of its kind (a link
// still a link to the same place, a pipe a pipe, ...), and every ordinary
// file of one name is at most replaced by another.
void expect_only_ordinary_files_replaced(const std::map<std::string, FolderEntry>& before,
                                         const std::map<std::string, FolderEntry>& after) {
  for (const auto& [name, entry] : before) {
    auto now = after.find(name);
    ASSERT_NE(now, after.end()) << name << " is gone";
    EXPECT_EQ(now->second.type, entry.type) << name << " changed its kind";
    EXPECT_EQ(now->second.target, entry.target) << name << " leads elsewhere";
  }
  for (const auto& [name, entry] : after) {
    if (name.rfind(".vfimg-", 0) == 0 && before.count(name) == 0) {
      ADD_FAILURE() << "temporary file left behind: " << name;
    }
  }
}

TEST(HostileTargets, VfimgDiskWritesOnlyOrdinaryFilesOfTheFolderAndNeverWaitsOnItself) {
  for (const TargetCase& c : target_cases()) {
    std::string words;
    for (const std::string& w : c.args) words += " " + w;
    SCOPED_TRACE(c.label + ":" + words);
    Folders f;
    bool made = true;
    for (const Plant& p : c.plants) made = made && plant(f.work, p);
    if (!made) continue;  // a device needs root
    const auto outside_before = folder_contents(f.outside);
    const auto work_before = folder_contents(f.work);

    RunOutput r = run_bounded(VFIMG_DISK_BINARY, c.args, f.work);
    ASSERT_NE(r.status, kTimedOut) << "the run hung";

    EXPECT_TRUE(folder_contents(f.outside) == outside_before) << "something outside changed";
    EXPECT_EQ(r.err.find("in use"), std::string::npos) << "waited on a lock: " << r.err;
    const auto work_after = folder_contents(f.work);
    expect_only_ordinary_files_replaced(work_before, work_after);
    if (c.refusal.empty()) {
      EXPECT_EQ(r.status, kDiskToolOk) << r.err;
    } else {
      EXPECT_EQ(r.status, kDiskToolFailed);
      EXPECT_NE(r.err.find(c.refusal), std::string::npos) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      EXPECT_TRUE(work_after == work_before) << "a refused command changed the folder";
    }
  }
}

// A DiskFile reached through a symbolic link is changed in place in the file
// the link leads to, by vfimg and by vfimg-disk's name and protect, which
// write into the file they hold locked; the link stays a link to it. Only
// the commands that put a new file in place of the DiskFile refuse the link
// (the table above), since a rename would turn the link into a file.
TEST(HostileTargets, ADiskFileThroughASymbolicLinkIsChangedInTheFileItLeadsTo) {
  Folders f;
  ASSERT_TRUE(plant(f.work, {"s.d88", Planted::kLinkToDisk}));
  write_file((f.work / "F.DAT").string(), bytes_of("data\n"));
  RunOutput save = run_bounded(VFIMG_BINARY, {"s.d88", "SAVE", "F.DAT"}, f.work);
  EXPECT_EQ(save.status, 0) << save.out << save.err;
  RunOutput name = run_bounded(VFIMG_DISK_BINARY, {"name", "s.d88", "1", "LINKED"}, f.work);
  EXPECT_EQ(name.status, kDiskToolOk) << name.err;
  RunOutput protect = run_bounded(VFIMG_DISK_BINARY, {"protect", "s.d88", "2", "on"}, f.work);
  EXPECT_EQ(protect.status, kDiskToolOk) << protect.err;
  EXPECT_TRUE(fs::is_symlink(f.work / "s.d88"));
  EXPECT_EQ(fs::read_symlink(f.work / "s.d88"), fs::path("d.d88"));
  EXPECT_EQ(run_bounded(VFIMG_BINARY, {"d.d88", "FILES"}, f.work).out,
            kBanner + "volumelavel:LINKED\nF      DAT 1    \nLeft crustor is 156\n");
  EXPECT_EQ(run_bounded(VFIMG_DISK_BINARY, {"list", "d.d88"}, f.work).out,
            "1: \"LINKED\" 2D, writable, 348848 bytes, 1 file, 156 free clusters\n"
            "2: \"TWO\" 2D, protected, 348848 bytes, 0 files, 157 free clusters\n");
}

// vfimg opens no pipe to wait on it: as the DiskFile, as WRITE's input and as
// READ's output it is refused at once with the host's reason.
TEST(HostileTargets, VfimgRefusesPipesAtOnce) {
  struct PipeCase {
    std::vector<std::string> args;
    std::string out;  // after the banner
    int status;
  };
  const std::string pipe_reason = "vfimg: p: is a pipe, not a file\n";
  const PipeCase cases[] = {
      {{"p", "FILES"}, "Diskfile open error\n\n", 255},
      {{"d.d88", "WRITE", "ID", "p"},
       "Datafile(input) open error\n\nCommand 'WRITE' execute error\n",
       254},
      {{"d.d88", "READ", "ID", "p"},
       "Datafile(output) open error\n\nCommand 'READ' execute error\n",
       254},
  };
  for (const PipeCase& c : cases) {
    SCOPED_TRACE(c.args[1]);
    Folders f;
    ASSERT_TRUE(plant(f.work, {"p", Planted::kPipe}));
    const auto before = folder_contents(f.work);
    RunOutput r = run_bounded(VFIMG_BINARY, c.args, f.work);
    ASSERT_NE(r.status, kTimedOut) << "the run hung";
    EXPECT_EQ(r.out, kBanner + c.out);
    EXPECT_EQ(r.err, pipe_reason);
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(folder_contents(f.work) == before);
  }
}

}  // namespace
}  // namespace vfimg::test
