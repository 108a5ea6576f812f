// An in-memory host for tests: files live in a map, child programs and input
// lines are scripted, and every request is recorded. Misuse (a call on a handle
// that is not open) is recorded in misuse() so tests can insist it stays empty.
#pragma once

#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/host.h"

namespace vfimg {

class MemoryHost final : public Host {
 public:
  FileHandle open(const std::string& path, OpenMode mode) override;
  bool seek(FileHandle h, uint32_t offset) override;
  long read(FileHandle h, void* buf, size_t n) override;
  long write(FileHandle h, const void* buf, size_t n) override;
  // Logged as "read PATH N at OFFSET" and "write PATH N at OFFSET".
  long read_at(FileHandle h, uint32_t offset, void* buf, size_t n) override;
  long write_at(FileHandle h, uint32_t offset, const void* buf, size_t n) override;
  long long length(FileHandle h) override;
  bool sync(FileHandle h) override;
  bool sync_folder(const std::string& path) override;
  bool close(FileHandle h) override;
  // Renaming or removing a file that is still open is recorded as misuse (a
  // DOS host refuses it) and refused. Replacing an open file by rename is
  // not: its handles then no longer name a file of that path (same_file is
  // false, their lock is no one's), though unlike a real host's they read the
  // new bytes.
  bool rename(const std::string& from, const std::string& to) override;
  bool remove(const std::string& path) override;
  bool exists(const std::string& path) override;
  // Names are compared as they are; every file has one name. Not logged.
  bool same_file(FileHandle h, const std::string& path) override;
  // A number given to each path when first asked, moved by rename, dropped
  // by remove and by a create of a path with none. Not logged.
  std::string file_id(FileHandle h) override;
  // A fake lock: busy while another handle of this host holds it or the path
  // is in locked_elsewhere (for a shared request: while another handle holds
  // it exclusively), failing for paths in lock_fails. No time passes in a
  // wait. Not logged in file_calls; each request is kept in lock_requests.
  LockResult lock(FileHandle h, unsigned long wait_ms, LockMode mode) override;
  // kOrdinary for a file of the map, else kNone.
  FileKind file_kind(const std::string& path) override;
  // False for a missing file and for one whose permission bits (when set)
  // have no write bit.
  bool may_write(const std::string& path) override;
  bool copy_permissions(const std::string& from, const std::string& to) override;
  // What the host says about its own failures ("No such file or directory"
  // for a missing file); set `reason` to make it say something else.
  std::string last_error() override { return last_error_; }
  std::vector<std::string> find_files(const std::string& pattern) override;
  // Names are kept as they are, as on POSIX.
  std::string name_from_image(const std::string& name) override;
  // "/bin/sh" unless `shell` is changed (nullopt: a host without one).
  std::optional<std::string> posix_shell() override;
  // The entries of folders[dir]; nullopt for a folder not in the map.
  std::optional<std::vector<HostDirEntry>> list_directory(const std::string& dir) override;
  std::optional<std::string> raw_command_line() override { return raw_line; }
  std::optional<std::string> get_env(const std::string& name) override;
  RunResult run_program(const std::string& path, const std::vector<std::string>& args) override;
  // Prints the prompt and takes the next of input_lines.
  bool read_line(const std::string& prompt, std::string& line, size_t max_chars) override;
  bool names_are_utf8() override { return utf8_names; }
  bool output_is_terminal() override { return terminal_output; }
  void set_binary_output() override {}

  // Test-side access.
  std::map<std::string, std::vector<uint8_t>> files;
  // Permission bits of the files; a created file gets 0666 (there is no
  // umask here). Files placed in `files` directly have none until set.
  std::map<std::string, unsigned> permissions;
  std::string reason;  // when set, the reason given for every failure
  std::map<std::string, std::string> env;
  // Folders for list_directory, keyed by the prefix asked for ("" is the
  // current folder); independent of `files`.
  std::map<std::string, std::vector<HostDirEntry>> folders;
  std::optional<std::string> raw_line;  // what raw_command_line hands out
  std::deque<std::string> input_lines;
  std::optional<std::string> shell = "/bin/sh";
  bool utf8_names = false;
  bool terminal_output = false;
  std::vector<std::vector<std::string>> programs_run;
  std::vector<std::string> misuse;
  // The next N exclusive creates (kCreateNew) find their name taken, as by
  // files that runs killed part way left behind; each takes its name.
  int names_taken = 0;
  // Refuse, as Windows does, to replace a file that is open by rename.
  bool refuses_replacing_open = false;
  // Paths whose lock another process holds (exclusively; shared_elsewhere:
  // shared), and paths the host cannot lock.
  std::set<std::string> locked_elsewhere;
  std::set<std::string> shared_elsewhere;
  std::set<std::string> lock_fails;
  // Stands for another program replacing the file by rename while a lock
  // request waited: for the next N locks of the path, the handle locked no
  // longer is the file the path names (same_file says false).
  std::map<std::string, int> replaced_while_locking;
  // "PATH WAIT_MS" for every lock request, in order; " shared" follows for a
  // shared one.
  std::vector<std::string> lock_requests;
  // One line per file call: "open PATH", "seek PATH OFFSET", "read PATH N"
  // (positioned: "read PATH N at OFFSET", likewise for write),
  // "write PATH N", "length PATH", "sync PATH", "sync_folder PATH",
  // "close PATH", "rename FROM TO", "remove PATH", "exists PATH",
  // "file_kind PATH", "may_write PATH", "copy_permissions FROM TO".
  std::vector<std::string> file_calls;
  // Number of logged calls that start with `prefix` (e.g. "read disk").
  int count_calls(const std::string& prefix) const;
  int open_handles() const;

 private:
  struct Open {
    std::string path;
    OpenMode mode;
    size_t pos = 0;
    bool locked = false;
    bool shared = false;    // the lock held is a shared one
    bool replaced = false;  // the path names another file now
  };
  Open* find(FileHandle h, const char* what);
  // Read and write at the handle's position, logged with `where` appended.
  long read_here(Open& f, void* buf, size_t n, const std::string& where = "");
  long write_here(Open& f, const void* buf, size_t n, const std::string& where = "");
  // Records a failure's reason and returns `result`.
  template <typename T>
  T failed(const char* why, T result) {
    last_error_ = reason.empty() ? why : reason;
    return result;
  }
  std::string last_error_;
  bool is_open(const std::string& path) const;
  std::map<FileHandle, Open> open_;
  std::map<std::string, unsigned long> ids_;
  unsigned long next_id_ = 1;
  FileHandle next_handle_ = 3;
};

}  // namespace vfimg
