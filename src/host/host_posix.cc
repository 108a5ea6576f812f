// Host implementation on POSIX systems. Each method is one system call and one
// translation of its result.
#include <dirent.h>
#include <fcntl.h>
#include <glob.h>
#include <langinfo.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <utility>

#include "host/host.h"
#include "host/line_editor.h"
#include "host/stdin_lines.h"
#include "host/user_charset.h"

extern char** environ;

namespace vfimg {
namespace {

// Read and write for all; the process umask takes away what the user wants.
constexpr mode_t kNewFileMode = S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH;
constexpr const char* kPipeReason = "is a pipe, not a file";

volatile std::sig_atomic_t interrupted = 0;
struct sigaction interrupt_before {};

void note_interrupt(int) { interrupted = 1; }

// Takes the character set of the user's locale (LC_ALL, LC_CTYPE, LANG) and
// nothing else: messages, numbers and collation stay those of the C locale.
// Returns whether it is UTF-8; a locale that is not installed leaves "C".
bool adopt_user_charset() {
  if (std::setlocale(LC_CTYPE, "") == nullptr) return false;
  return std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
}

class PosixHost final : public Host {
 public:
  // A write past the file size limit (ulimit -f) then fails with EFBIG like
  // any other write error, instead of killing the run with SIGXFSZ, so the
  // command reports it and removes its temporary file.
  PosixHost() { std::signal(SIGXFSZ, SIG_IGN); }

  FileHandle open(const std::string& path, OpenMode mode) override {
    if (mode == OpenMode::kCreateOrdinary) return create_ordinary(path);
    int flags = O_RDWR;
    if (mode == OpenMode::kRead) flags = O_RDONLY;
    if (mode == OpenMode::kCreateWrite) flags = O_WRONLY | O_CREAT | O_TRUNC;
    if (mode == OpenMode::kCreateNew) flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW;
    // A file just created exclusively is new and ordinary: nothing to ask.
    if (mode == OpenMode::kCreateNew) {
      int fd = ::open(path.c_str(), flags | O_CLOEXEC, kNewFileMode);
      if (fd < 0) return failed_with(errno, kNoFile);
      return succeeded(fd);
    }
    // Without O_NONBLOCK the open of a pipe waits for its other end.
    int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, kNewFileMode);
    if (fd < 0) {
      int error = errno;
      // A pipe opened for writing without a reader fails so.
      struct stat st;
      if (error == ENXIO && ::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
        return failed_because(kPipeReason, kNoFile);
      }
      return failed_with(error, kNoFile);
    }
    // A directory opens read-only on POSIX; it is never a DiskFile or data file.
    // A file without any write permission is marked read-only: it is not
    // opened for writing even by a user the system would let write it.
    struct stat st;
    constexpr mode_t kAnyWrite = S_IWUSR | S_IWGRP | S_IWOTH;
    int refusal = 0;
    const char* refusal_text = nullptr;
    if (fstat(fd, &st) != 0) {
      refusal = errno;
    } else if (S_ISDIR(st.st_mode)) {
      refusal = EISDIR;
    } else if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
      refusal_text = kPipeReason;
    } else if (mode == OpenMode::kReadWrite && (st.st_mode & kAnyWrite) == 0) {
      refusal = EACCES;
    } else if (!S_ISREG(st.st_mode) && fcntl(fd, F_SETFL, 0) != 0) {
      // An ordinary file ignores O_NONBLOCK; a device is read and written
      // as usual, waiting where it waits.
      refusal = errno;
    }
    if (refusal != 0 || refusal_text != nullptr) {
      ::close(fd);
      if (refusal_text != nullptr) return failed_because(refusal_text, kNoFile);
      return failed_with(refusal, kNoFile);
    }
    return succeeded(fd);
  }

  // A link is not followed, a pipe without reader does not hold the open, and
  // nothing is truncated before fstat shows an ordinary file of one name.
  FileHandle create_ordinary(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                    kNewFileMode);
    if (fd < 0) return failed_with(errno, kNoFile);
    struct stat st;
    bool ordinary = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1;
    // A new file is already empty; truncating it anyway costs a flush at close
    // on file systems that guard replaced files that way.
    if (!ordinary || (st.st_size != 0 && ftruncate(fd, 0) != 0) || fcntl(fd, F_SETFL, 0) != 0) {
      int reason = ordinary ? errno : 0;
      ::close(fd);
      if (!ordinary) return failed_because("not an ordinary file of one name", kNoFile);
      return failed_with(reason, kNoFile);
    }
    return succeeded(fd);
  }

  bool seek(FileHandle h, uint32_t offset) override {
    return note(lseek(h, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset));
  }

  long read(FileHandle h, void* buf, size_t n) override {
    ssize_t got;
    do got = ::read(h, buf, n);
    while (got < 0 && errno == EINTR);
    note(got >= 0);
    return static_cast<long>(got);
  }

  long write(FileHandle h, const void* buf, size_t n) override {
    ssize_t put;
    do put = ::write(h, buf, n);
    while (put < 0 && errno == EINTR);
    note(put >= 0);
    return static_cast<long>(put);
  }

  long read_at(FileHandle h, uint32_t offset, void* buf, size_t n) override {
    ssize_t got;
    do got = ::pread(h, buf, n, static_cast<off_t>(offset));
    while (got < 0 && errno == EINTR);
    note(got >= 0);
    return static_cast<long>(got);
  }

  long write_at(FileHandle h, uint32_t offset, const void* buf, size_t n) override {
    ssize_t put;
    do put = ::pwrite(h, buf, n, static_cast<off_t>(offset));
    while (put < 0 && errno == EINTR);
    note(put >= 0);
    return static_cast<long>(put);
  }

  long long length(FileHandle h) override {
    struct stat st;
    if (!note(fstat(h, &st) == 0)) return -1;
    return static_cast<long long>(st.st_size);
  }

  bool sync(FileHandle h) override { return note(fsync(h) == 0); }

  // A file system that cannot sync a folder (EINVAL) keeps its names durable
  // its own way.
  bool sync_folder(const std::string& path) override {
    size_t slash = path.find_last_of('/');
    std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return note(false);
    bool ok = fsync(fd) == 0 || errno == EINVAL;
    int reason = errno;
    ::close(fd);
    if (ok) return succeeded(true);
    return failed_with(reason, false);
  }

  bool close(FileHandle h) override {
    identities_.erase(h);
    return note(::close(h) == 0);
  }

  bool rename(const std::string& from, const std::string& to) override {
    return note(::rename(from.c_str(), to.c_str()) == 0);
  }

  bool remove(const std::string& path) override { return note(::unlink(path.c_str()) == 0); }

  FileKind file_kind(const std::string& path) override {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
      note(false);
      return errno == ENOENT || errno == ENOTDIR ? FileKind::kNone : FileKind::kOther;
    }
    note(true);
    return S_ISREG(st.st_mode) && st.st_nlink == 1 ? FileKind::kOrdinary : FileKind::kOther;
  }

  bool may_write(const std::string& path) override {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return note(false);
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return failed_with(EACCES, false);
    return note(faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0);
  }

  bool copy_permissions(const std::string& from, const std::string& to) override {
    struct stat st;
    return note(::stat(from.c_str(), &st) == 0 && ::chmod(to.c_str(), st.st_mode & 07777) == 0);
  }

  std::string last_error() override { return last_error_; }

  bool exists(const std::string& path) override {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR);
  }
  // The inode number: the device number may change from one boot to the next.
  std::string file_id(FileHandle h) override {
    struct stat st;
    if (fstat(h, &st) != 0) return "";
    return std::to_string(static_cast<unsigned long long>(st.st_ino));
  }

  // An open file keeps its device and inode whatever happens to its names,
  // so they are asked for once per handle (LOAD asks for every file it writes).
  bool same_file(FileHandle h, const std::string& path) override {
    auto known = identities_.find(h);
    if (known == identities_.end()) {
      struct stat open_file;
      if (fstat(h, &open_file) != 0) return false;
      known = identities_.emplace(h, std::make_pair(open_file.st_dev, open_file.st_ino)).first;
    }
    struct stat named;
    return stat(path.c_str(), &named) == 0 && known->second.first == named.st_dev &&
           known->second.second == named.st_ino;
  }

  // flock belongs to the open file description, so the kernel drops it when
  // the last descriptor closes, also when the process is killed. The
  // descriptor is close-on-exec, so a program started from the shell never
  // holds it. There is no wait with a timeout, so the wait polls, with
  // pauses that grow to a fiftieth of a second.
  LockResult lock(FileHandle h, unsigned long wait_ms, LockMode mode) override {
    const unsigned long start = monotonic_ms();
    const int operation = mode == LockMode::kShared ? LOCK_SH : LOCK_EX;
    unsigned long pause_ms = 1;
    for (;;) {
      if (flock(h, operation | LOCK_NB) == 0) return LockResult::kLocked;
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK) return LockResult::kError;
      const unsigned long waited = monotonic_ms() - start;
      if (waited >= wait_ms) return LockResult::kBusy;
      const unsigned long nap = std::min(pause_ms, wait_ms - waited);
      struct timespec pause {
        static_cast<time_t>(nap / 1000), static_cast<long>(nap % 1000) * 1000000
      };
      nanosleep(&pause, nullptr);
      pause_ms = std::min<unsigned long>(pause_ms * 2, 20);
    }
  }

  static unsigned long monotonic_ms() {
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<unsigned long>(now.tv_sec) * 1000 +
           static_cast<unsigned long>(now.tv_nsec / 1000000);
  }

  // A backslash is an ordinary character of a name here, never an escape,
  // and a name without wildcards is looked up as it is.
  std::vector<std::string> find_files(const std::string& pattern) override {
    std::vector<std::string> names;
    if (!has_wildcard(pattern)) {
      struct stat st;
      if (stat(pattern.c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.push_back(pattern);
      return names;
    }
    glob_t g{};
    if (glob(pattern.c_str(), GLOB_NOESCAPE, nullptr, &g) == 0) {
      for (size_t i = 0; i < g.gl_pathc; ++i) {
        struct stat st;
        if (stat(g.gl_pathv[i], &st) == 0 && S_ISREG(st.st_mode)) names.push_back(g.gl_pathv[i]);
      }
    }
    globfree(&g);
    return names;  // glob sorts its results
  }

  // Any byte but '/' and NUL is a valid name byte here.
  std::string name_from_image(const std::string& name) override { return name; }

  std::optional<std::string> posix_shell() override { return std::string("/bin/sh"); }
  // POSIX has no hidden or system attribute: a name starting with '.' counts as
  // hidden, as shells treat it, and anything that is neither an ordinary file
  // nor a folder once links are followed (devices, pipes, sockets, dangling
  // links) counts as system, so wildcard matches offer only files and folders.
  std::optional<std::vector<HostDirEntry>> list_directory(const std::string& dir) override {
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr) return std::nullopt;
    std::vector<HostDirEntry> entries;
    while (const dirent* e = readdir(d)) {
      HostDirEntry entry;
      entry.name = e->d_name;
      struct stat st;
      bool known = fstatat(dirfd(d), e->d_name, &st, 0) == 0;
      entry.is_directory = known && S_ISDIR(st.st_mode);
      entry.hidden = entry.name[0] == '.';
      entry.system = !known || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode));
      entries.push_back(std::move(entry));
    }
    closedir(d);
    return entries;
  }

  // The shell has already split and expanded the words.
  std::optional<std::string> raw_command_line() override { return std::nullopt; }

  std::optional<std::string> get_env(const std::string& name) override {
    const char* v = std::getenv(name.c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  }

  RunResult run_program(const std::string& path, const std::vector<std::string>& args) override {
    std::fflush(stdout);
    std::fflush(stderr);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // An interrupt typed at the terminal is meant for the child; vfimg keeps
    // running so that its pending changes are still written back.
    struct sigaction ignore {
    }, old_int{}, old_quit{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGINT, &ignore, &old_int);
    sigaction(SIGQUIT, &ignore, &old_quit);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGQUIT);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    pid_t pid;
    int rc = posix_spawnp(&pid, path.c_str(), nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    RunResult result;
    if (rc != 0) {
      result.error = std::strerror(rc);
    } else {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      result.started = true;
      result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGQUIT, &old_quit, nullptr);
    return result;
  }

  // Piped or redirected input is read as it comes. At a terminal lines are
  // edited by the line editor when standard output is a terminal too (its
  // echo would otherwise go into the output file); without one the
  // terminal's own line input serves, and Ctrl-C drops the line there as well.
  bool read_line(const std::string& prompt, std::string& line, size_t max_chars) override {
    if (!input_checked_) {
      input_checked_ = true;
      at_terminal_ = isatty(STDIN_FILENO) == 1;
      if (at_terminal_ && isatty(STDOUT_FILENO) == 1) {
        adopt_user_charset();  // the editor works in the user's character set
        editor_ = make_line_editor();
      }
    }
    if (editor_ != nullptr) return editor_->read_line(prompt, line, max_chars);
    if (!at_terminal_) {
      show_prompt(prompt);
      return read_stream_line(line, max_chars);
    }
    InterruptCatcher interrupts;  // from before the prompt shows: Ctrl-C may follow at once
    show_prompt(prompt);
    for (;;) {
      bool got = read_stream_line(line, max_chars);
      if (!std::ferror(stdin)) return got;
      std::clearerr(stdin);
      if (interrupts.caught()) {
        // The terminal has dropped what was typed and echoed ^C.
        interrupts.reset();
        show_prompt("\n" + prompt);
      } else if (errno != EINTR) {
        return false;
      }
    }
  }

  bool output_is_terminal() override { return isatty(STDOUT_FILENO) == 1; }
  // POSIX streams never change the bytes.
  void set_binary_output() override {}

  // Decided from the locale variables; the locale itself is loaded only for
  // a name that does not say its codeset.
  bool names_are_utf8() override {
    if (!charset_checked_) {
      charset_checked_ = true;
      switch (charset_from_names(get_env("LC_ALL"), get_env("LC_CTYPE"), get_env("LANG"))) {
        case CharsetFromNames::kUtf8:
          utf8_ = true;
          break;
        case CharsetFromNames::kNotUtf8:
          utf8_ = false;
          break;
        case CharsetFromNames::kAskLocale:
          utf8_ = adopt_user_charset();
          break;
      }
    }
    return utf8_;
  }

 private:
  // Records the outcome of a call: the host's text for errno when it failed,
  // nothing when it succeeded. Returns `ok`.
  bool note(bool ok) {
    if (ok) {
      last_error_.clear();
    } else {
      last_error_ = std::strerror(errno);
    }
    return ok;
  }
  template <typename T>
  T failed_with(int error, T result) {
    last_error_ = std::strerror(error);
    return result;
  }
  template <typename T>
  T failed_because(const char* reason, T result) {
    last_error_ = reason;
    return result;
  }
  template <typename T>
  T succeeded(T result) {
    last_error_.clear();
    return result;
  }

  std::string last_error_;
  std::map<FileHandle, std::pair<dev_t, ino_t>> identities_;  // of open handles, once asked

  bool charset_checked_ = false;
  bool utf8_ = false;
  bool input_checked_ = false;
  bool at_terminal_ = false;
  std::unique_ptr<LineEditor> editor_;
};

}  // namespace

void open_standard_streams() {
  // open() takes the lowest free descriptor, so going up from 0 fills each
  // closed one in place.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null >= 0 && null != fd) {
      dup2(null, fd);
      ::close(null);
    }
  }
}

InterruptCatcher::InterruptCatcher() {
  interrupted = 0;
  struct sigaction catch_it {};
  catch_it.sa_handler = note_interrupt;  // no SA_RESTART: the read must break off
  sigemptyset(&catch_it.sa_mask);
  sigaction(SIGINT, &catch_it, &interrupt_before);
}

InterruptCatcher::~InterruptCatcher() { sigaction(SIGINT, &interrupt_before, nullptr); }

bool InterruptCatcher::caught() const { return interrupted != 0; }

void InterruptCatcher::reset() { interrupted = 0; }

std::unique_ptr<Host> make_system_host() { return std::make_unique<PosixHost>(); }

}  // namespace vfimg
