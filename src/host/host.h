// The host services vfimg needs, behind one interface. Library code receives a
// Host& and never reaches the operating system by itself; main() creates the
// real one, tests use MemoryHost or wrap either in FaultHost.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/output.h"

namespace vfimg {

// A host file handle; kNoFile means "not open".
using FileHandle = int;
inline constexpr FileHandle kNoFile = -1;

// Files the host creates get the permissions a user expects of a new file:
// read and write for all, less what the user's umask takes away.
// A pipe (FIFO) or socket is refused by every mode, never waited on: opening
// one could wait for a program at its other end for ever.
enum class OpenMode {
  kReadWrite,    // existing file only, never created; refused when marked read-only
  kRead,         // existing file only
  kCreateWrite,  // created or truncated
  // As kCreateWrite, for names that come from an image: only an ordinary file
  // of its own folder is truncated or created. A name that is a link (also a
  // dangling one), a folder, a pipe or another special file, or an ordinary
  // file with other names (hard links), is refused untouched.
  kCreateOrdinary,
  // Created only when nothing at all (not even a dangling link) has the name,
  // so never through a link; for temporary files that are renamed into place
  // when complete, and for files that must be this run's own. The new file
  // never carries a read-only mark.
  kCreateNew,
};

// What is under a name, links not followed.
enum class FileKind {
  kNone,      // nothing
  kOrdinary,  // an ordinary file of one name, not a link
  kOther,     // a link, a folder, a device, a pipe, a hard-linked file, ...
};

// Which lock a run asks for: readers share theirs with other readers; a
// writer's excludes everyone else, readers included.
enum class LockMode {
  kExclusive,
  kShared,
};

// Outcome of asking for a file's lock.
enum class LockResult {
  kLocked,  // this handle holds the lock now
  kBusy,    // another holder kept it for the whole wait
  kError,   // the host cannot lock this file
};

// One entry of a host folder as list_directory reports it. The flags follow the
// DOS attributes: hidden and system entries are left out of wildcard matches.
struct HostDirEntry {
  std::string name;
  bool is_directory = false;
  bool hidden = false;
  bool system = false;
};

// Outcome of starting a child program.
struct RunResult {
  bool started = false;
  int exit_status = 0;
  std::string error;  // the host's description when not started
};

class Host {
 public:
  virtual ~Host() = default;

  // Opens `path`; returns a handle, or kNoFile on any failure.
  virtual FileHandle open(const std::string& path, OpenMode mode) = 0;
  // Moves to the absolute offset; false on failure.
  virtual bool seek(FileHandle h, uint32_t offset) = 0;
  // Reads up to n bytes; returns the count (0 at end of file) or -1 on error.
  virtual long read(FileHandle h, void* buf, size_t n) = 0;
  // Writes up to n bytes; returns the count written or -1 on error.
  virtual long write(FileHandle h, const void* buf, size_t n) = 0;
  // As read and write, at the absolute offset, in one call without a seek.
  // The position that read and write use is left undefined afterwards.
  virtual long read_at(FileHandle h, uint32_t offset, void* buf, size_t n) = 0;
  virtual long write_at(FileHandle h, uint32_t offset, const void* buf, size_t n) = 0;
  // Length of the open file in bytes, or -1 on error.
  virtual long long length(FileHandle h) = 0;
  // Makes the file's written bytes durable; false on failure.
  virtual bool sync(FileHandle h) = 0;
  // Makes the names of the folder that holds `path` durable: a file created
  // there, renamed into it or removed from it stays so after a power loss once
  // this returns true. False on failure. (A host whose renames are durable by
  // themselves has nothing to do.)
  virtual bool sync_folder(const std::string& path) = 0;
  // Closes the handle; false when the host reports an error.
  virtual bool close(FileHandle h) = 0;
  // Gives the closed file `from` the name `to`, replacing a file of that name
  // in one step, even one that is open where the host can (its handles keep
  // the old file, which `to` no longer names; Windows refuses); false
  // (changing nothing) when `from` does not exist or the host refuses. Both
  // names should lie in one folder.
  virtual bool rename(const std::string& from, const std::string& to) = 0;
  // Deletes the closed ordinary file `path`; false when it does not exist or
  // the host refuses.
  virtual bool remove(const std::string& path) = 0;
  // Whether anything (file, folder, ...) is there under `path`. False only
  // when the host is sure nothing is; a host that cannot tell says true.
  virtual bool exists(const std::string& path) = 0;
  // Whether `path` names the file open as `h` (through any of its names).
  virtual bool same_file(FileHandle h, const std::string& path) = 0;
  // A text that tells the file open as `h` from every other file of its file
  // system, the same in every run while the file lives (its file number);
  // "" when the host cannot tell. Not a file call: it never fails otherwise.
  virtual std::string file_id(FileHandle h) = 0;
  // Takes the lock of the file open as `h` in `mode`, waiting up to wait_ms
  // milliseconds while another holder keeps it from being had (0: no wait): an
  // exclusive lock waits for every other holder, a shared one only for an
  // exclusive holder. Another handle on the same file, even one of this
  // process, is another holder. A shared lock needs only a handle open for
  // reading. The lock is
  // advisory: it keeps out only others who ask for it, never a plain read or
  // write. It lasts until the handle is closed or the process ends, however
  // it ends. Asking again in the same mode on a handle that holds it succeeds.
  virtual LockResult lock(FileHandle h, unsigned long wait_ms, LockMode mode) = 0;
  // What is under `path`; kOther when the host cannot tell.
  virtual FileKind file_kind(const std::string& path) = 0;
  // Whether this user could open the existing file `path` for writing. False
  // for a file marked read-only (no write permission bit at all, or the
  // read-only attribute), even where the system would let this user write it
  // anyway, and for one the system would not let this user write; the reason
  // is then last_error's.
  virtual bool may_write(const std::string& path) = 0;
  // Gives the closed file `to` the permission bits of the existing file
  // `from`, so a file that replaces another keeps who may read and write it.
  // False (changing nothing) on failure.
  virtual bool copy_permissions(const std::string& from, const std::string& to) = 0;
  // The host's description of why the latest file call failed ("No such file
  // or directory"), or "" when that call failed without one (a read or write
  // that moved no byte) or did not fail.
  virtual std::string last_error() = 0;

  // Ordinary files matching the wildcard pattern (directory part allowed),
  // sorted by name, each returned with the pattern's directory part. POSIX
  // hosts match as the shell's glob does; Windows matches the long names by
  // the rules of the command line (base/name_pattern.h), never short names. Read-only files are
  // found; folders, and on Windows hidden and system files, are not. A pattern without '*', '?' or
  // '[' is a name taken literally: it finds just that file when it exists. Backslashes are never
  // escapes on POSIX hosts.
  virtual std::vector<std::string> find_files(const std::string& pattern) = 0;

  // The name under which a file named in a disk image is written in the
  // current folder. `name` is already free of '/' and NUL and is never empty,
  // "." or ".."; a host whose names can also reach a device, a second data
  // stream or another folder maps those too, byte for byte where it can.
  virtual std::string name_from_image(const std::string& name) = 0;

  // The POSIX shell that runs shell-mode lines when COMSPEC is not set (it gets
  // "-c" and the joined line), or nullopt on a host without one, where the DOS
  // default interpreter "command.com" is called with "/C" and the words.
  virtual std::optional<std::string> posix_shell() = 0;

  // Every entry of the folder `dir`, given as a path prefix that is empty (the
  // current folder) or ends in the host's separator (for example "sub/", or
  // "A:" and "sub\" on DOS-like hosts), in no particular order; "." and ".."
  // may be among them. nullopt when the folder cannot be read.
  virtual std::optional<std::vector<HostDirEntry>> list_directory(const std::string& dir) = 0;

  // The command line as one raw text when the host hands the program a single
  // line that the program splits itself; nullopt when the host already split
  // it into words (which then arrive through main's argv).
  virtual std::optional<std::string> raw_command_line() = 0;

  // Value of an environment variable, or nullopt when it is not set.
  virtual std::optional<std::string> get_env(const std::string& name) = 0;

  // Runs `path` with `args` (args[0] included) and the program's environment,
  // waiting for it to end. A path without a directory part is searched in PATH.
  // Standard output is flushed first so the child's output follows ours. On
  // Windows the child gets one command line: the arguments joined by single
  // spaces as they are, the way a DOS host joined them.
  virtual RunResult run_program(const std::string& path, const std::vector<std::string>& args) = 0;

  // Shows `prompt` on standard output and reads one input line of at most
  // max_chars bytes (the rest of a longer line is dropped), without its line
  // end. Returns false at the end of input. At a terminal the host may offer
  // line editing and history; an interrupt typed there drops the line being
  // typed and asks again, so the caller sees only whole lines or the end.
  virtual bool read_line(const std::string& prompt, std::string& line, size_t max_chars) = 0;

  // Whether host file names and the text on the terminal are UTF-8 (the
  // character set of the user's locale), so stored katakana are shown and
  // written as UTF-8 characters.
  virtual bool names_are_utf8() = 0;

  // Whether standard output is a terminal (a console on Windows), where a
  // program may colour what it shows.
  virtual bool output_is_terminal() = 0;

  // Makes standard output pass the bytes written to it unchanged from now on
  // (Windows turns LF into CR LF there otherwise), for a file's bytes sent to
  // it. Output written before is flushed first.
  virtual void set_binary_output() = 0;
};

// Reads until n bytes are in, the file ends or the host reports an error, so a
// host that hands out fewer bytes than asked is simply read on. Returns the
// count read (less than n only at the end of the file) or -1 on an error.
inline long read_fully(Host& host, FileHandle h, void* buf, size_t n) {
  size_t done = 0;
  while (done < n) {
    long got = host.read(h, static_cast<uint8_t*>(buf) + done, n - done);
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<long>(done);
}

// read_fully at an absolute offset, with positioned reads.
inline long read_fully_at(Host& host, FileHandle h, uint32_t offset, void* buf, size_t n) {
  size_t done = 0;
  while (done < n) {
    long got = host.read_at(h, offset + static_cast<uint32_t>(done),
                            static_cast<uint8_t*>(buf) + done, n - done);
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<long>(done);
}

// Writes all n bytes at the absolute offset, continuing a short write; false
// when the host reports an error or moves no byte.
inline bool write_fully_at(Host& host, FileHandle h, uint32_t offset, const void* buf, size_t n) {
  size_t done = 0;
  while (done < n) {
    long put = host.write_at(h, offset + static_cast<uint32_t>(done),
                             static_cast<const uint8_t*>(buf) + done, n - done);
    if (put <= 0) return false;
    done += static_cast<size_t>(put);
  }
  return true;
}

// Attaches the null device to each of standard input, output and error that
// is closed, so that no file the program opens later takes its place and
// receives the program's messages. The first call of every program's main.
void open_standard_streams();

// Whether the host search reads `pattern` as a pattern ('*', '?' or '[').
inline bool has_wildcard(const std::string& pattern) {
  return pattern.find_first_of("*?[") != std::string::npos;
}

// Writes "vfimg: PATH: REASON" as one line to the reason stream of `out`,
// REASON being the host's description of the file call on `path` that just
// failed. The result stream keeps the command's own message; this adds which
// file and why.
inline void report_failure_reason(Output& out, const std::string& path, const std::string& reason) {
  out.errf("vfimg: %s: %s\n", path.c_str(),
           reason.empty() ? "the host moved no byte" : reason.c_str());
}
inline void report_host_failure(Output& out, Host& host, const std::string& path) {
  report_failure_reason(out, path, host.last_error());
}

// The real host of this operating system.
std::unique_ptr<Host> make_system_host();

}  // namespace vfimg
