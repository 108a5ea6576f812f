// Helpers shared by the tests: temporary folders, file bytes, running the
// vfimg binary, and capturing what library code prints.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "diskfile/geometry.h"
#include "host/host.h"
#include "host/output.h"

namespace vfimg::test {

// A fresh folder under the system temp folder, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

std::vector<uint8_t> read_file(const std::string& path);
void write_file(const std::string& path, const std::vector<uint8_t>& bytes);

struct RunOutput {
  std::string out;  // standard output; a Windows program's CR LF read as LF
  std::string err;  // standard error
  int status = -1;
  std::string raw_out;  // standard output byte for byte (run_binary only)
};

// Runs `binary` with `args` in folder `cwd`, feeding `input` on standard input
// and with `env` entries ("NAME=value", or "NAME" to unset) added. LC_ALL is
// C unless `env` says otherwise. On Windows each argument is quoted so that
// the program's own splitting gives it back.
RunOutput run_binary(const std::string& binary, const std::vector<std::string>& args,
                     const std::string& cwd, const std::string& input = "",
                     const std::vector<std::string>& env = {});

// The path of the program `name` found in PATH, or "" when there is none.
std::string find_program(const std::string& name);

// Whether the tests run on Windows, where cases that need POSIX (a POSIX
// shell, signals, permission bits) are skipped.
bool on_windows();

// The host's words for a file that is not there, as the programs print them.
std::string no_such_file_text();

// The permission bits a file created by this process gets: read and write
// for all, less the umask.
std::filesystem::perms new_file_permissions();

// Marks the file read-only (no write permission bit on POSIX, the read-only
// attribute on Windows), or takes the mark away (owner read and write).
void set_read_only(const std::string& path, bool read_only);

// Windows only: sets the file's hidden, system and read-only attributes.
void set_windows_attributes(const std::string& path, bool hidden, bool system, bool read_only);

// Windows only: starts a program with exactly this command line (its first
// word names the program), as a DOS or Windows shell hands it over.
RunOutput run_command_line(const std::string& program, const std::string& line,
                           const std::string& cwd, const std::string& input = "",
                           const std::vector<std::string>& env = {});

// Runs the vfimg executable.
RunOutput run_vfimg_binary(const std::vector<std::string>& args, const std::string& cwd,
                           const std::string& input = "", const std::vector<std::string>& env = {});

// strace found in PATH, or "" when there is none.
std::string find_strace();

// Lines of a strace log for the named call ("write"), with or without a
// process id in front.
int count_trace_calls(const std::string& trace, const std::string& call);

// Runs library code and returns what it printed on standard output.
std::string capture_stdout(const std::function<void()>& body);

// Points `target` (such as MountState::out) at a StringOutput while `body`
// runs, then back; returns what went to its result stream.
std::string capture_out(Output*& target, const std::function<void()>& body);

// What run_disk_tool wrote to each stream, and its status.
RunOutput run_disk_tool_in_process(Host& host, const std::vector<std::string>& args);

// Runs the entry sequence in process on `host` and returns its output and
// what it wrote on standard error.
RunOutput run_in_process(Host& host, const std::vector<std::string>& args);

// The usage text as show_usage prints it.
std::string usage_text();

// The permission bits of a file.
std::filesystem::perms permissions_of(const std::string& path);

// Calls visit(address) for every sector of the geometry in the order of a
// sector dump: cylinder by cylinder, head 0 then 1, records 1 to N.
template <typename Visit>
void for_each_sector(const DiskGeometry& g, Visit visit) {
  for (int c = 0; c <= g.max_cylinder; ++c) {
    for (int h = 0; h <= g.max_head; ++h) {
      for (int r = 1; r <= g.sectors_per_track; ++r) {
        visit(SectorAddress{static_cast<uint8_t>(h), static_cast<uint8_t>(c),
                            static_cast<uint8_t>(r)});
      }
    }
  }
}

// One entry of a folder: its kind, an ordinary file's bytes, a link's target.
struct FolderEntry {
  std::filesystem::file_type type;
  std::vector<uint8_t> bytes;
  std::string target;
  bool operator==(const FolderEntry&) const = default;
};

// Every entry of the folder by name, links not followed.
std::map<std::string, FolderEntry> folder_contents(const std::filesystem::path& dir);

// Bytes as a printable string for failure messages.
std::string hex_dump(const std::vector<uint8_t>& bytes, size_t limit = 64);

}  // namespace vfimg::test
