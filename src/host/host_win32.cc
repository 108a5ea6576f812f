// Host implementation on Windows, with the Win32 API and standard C++ only.
// Files are opened in binary (Win32 handles never translate line ends);
// standard output stays in the C runtime's text mode, so every line ends in
// CR LF as it did for a DOS program.
#define WIN32_LEAN_AND_MEAN
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "base/name_pattern.h"
#include "host/host.h"
#include "host/stdin_lines.h"
#include "host/windows_names.h"

namespace vfimg {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// The lock byte lies at 2^40, far past any offset a DiskFile uses.
constexpr DWORD kLockByteHigh = 0x100;

// The host's description of the last error, without its line end.
std::string last_error_text() {
  DWORD code = GetLastError();
  char* text = nullptr;
  DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message = n != 0 && text != nullptr ? std::string(text, n) : "";
  if (text != nullptr) LocalFree(text);
  while (!message.empty() &&
         (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
    message.pop_back();
  }
  if (message.empty()) message = "error " + std::to_string(code);
  return message;
}

bool has_directory_part(const std::string& path) {
  return path.find_first_of(":\\/") != std::string::npos;
}

// The pattern's directory part: everything up to its last ':', '\' or '/'.
std::string directory_part(const std::string& pattern) {
  size_t cut = pattern.find_last_of(":\\/");
  return cut == std::string::npos ? std::string() : pattern.substr(0, cut + 1);
}

// Ctrl-C and Ctrl-Break typed while a child runs are meant for the child,
// which shares the console; vfimg stays alive so that its pending changes are
// still written back. A handler routine, unlike ignoring the events, is not
// inherited by the child.
BOOL WINAPI keep_running(DWORD event) {
  return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? TRUE : FALSE;
}

// Ctrl-C or Ctrl-Break typed at the shell's prompt drops the line being typed
// and asks again, as at a POSIX terminal, instead of ending vfimg with its
// changes not written back. The handler runs on a thread of its own.
volatile LONG typed_interrupt = 0;

BOOL WINAPI drop_typed_line(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  InterlockedExchange(&typed_interrupt, 1);
  return TRUE;
}

// Bytes of standard output collected before they go to the console.
constexpr size_t kStandardOutputBuffer = 16384;

class Win32Host final : public Host {
 public:
  // The C runtime leaves standard output unbuffered on a console or NUL,
  // where MinGW's stdio then makes one WriteFile per byte. Collected instead,
  // it goes out before a prompt, before a child program runs, before a
  // message on standard error, and at exit (each of those flushes it).
  Win32Host() { std::setvbuf(stdout, nullptr, _IOFBF, kStandardOutputBuffer); }

  ~Win32Host() override {
    for (HANDLE h : handles_) {
      if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
  }

  FileHandle open(const std::string& path, OpenMode mode) override {
    FileHandle opened = open_file(path, mode);
    note(opened != kNoFile);
    if (opened == kNoFile && refused_pipe_) last_error_ = "is a pipe, not a file";
    refused_pipe_ = false;
    return opened;
  }

  FileHandle open_file(const std::string& path, OpenMode mode) {
    if (mode == OpenMode::kCreateOrdinary) return create_ordinary(path);
    DWORD access = GENERIC_READ | GENERIC_WRITE;
    DWORD disposition = OPEN_EXISTING;
    DWORD flags = FILE_ATTRIBUTE_NORMAL;
    if (mode == OpenMode::kRead) access = GENERIC_READ;
    if (mode == OpenMode::kCreateWrite) {
      access = GENERIC_WRITE;
      disposition = CREATE_ALWAYS;
    }
    if (mode == OpenMode::kCreateNew) {
      access = GENERIC_WRITE;
      disposition = CREATE_NEW;
      flags |= FILE_FLAG_OPEN_REPARSE_POINT;
    }
    // A folder needs FILE_FLAG_BACKUP_SEMANTICS to open, so it never opens
    // here. A file marked read-only is not opened for writing even where the
    // system would allow it (wine lets root write such a file).
    HANDLE h = CreateFileA(path.c_str(), access, kShareAll, nullptr, disposition, flags, nullptr);
    // A named pipe is no file: reading it could wait for its other end.
    if (h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_PIPE) {
      CloseHandle(h);
      refused_pipe_ = true;
      return kNoFile;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (h != INVALID_HANDLE_VALUE && mode == OpenMode::kReadWrite &&
        (!GetFileInformationByHandle(h, &info) ||
         (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0)) {
      CloseHandle(h);
      SetLastError(ERROR_ACCESS_DENIED);
      return kNoFile;
    }
    return adopt(h);
  }

  // A reparse point (symbolic link, junction) is opened as itself, never
  // followed, and refused like a device, a folder or a file of several names;
  // nothing is truncated before the handle shows an ordinary file.
  FileHandle create_ordinary(const std::string& path) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return kNoFile;
    BY_HANDLE_FILE_INFORMATION info;
    constexpr DWORD kNotOrdinary =
        FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
    bool ordinary = GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) &&
                    (info.dwFileAttributes & kNotOrdinary) == 0 && info.nNumberOfLinks == 1;
    bool empty = ordinary && info.nFileSizeHigh == 0 && info.nFileSizeLow == 0;
    if (!ordinary || (!empty && !SetEndOfFile(h))) {
      CloseHandle(h);
      if (!ordinary) SetLastError(ERROR_ACCESS_DENIED);
      return kNoFile;
    }
    return adopt(h);
  }

  bool seek(FileHandle h, uint32_t offset) override {
    LARGE_INTEGER to;
    to.QuadPart = offset;
    return note(valid(h) && SetFilePointerEx(handle(h), to, nullptr, FILE_BEGIN));
  }

  long read(FileHandle h, void* buf, size_t n) override {
    DWORD got = 0;
    if (!note(valid(h) && ReadFile(handle(h), buf, clamp(n), &got, nullptr))) return -1;
    return static_cast<long>(got);
  }

  long write(FileHandle h, const void* buf, size_t n) override {
    DWORD put = 0;
    if (!note(valid(h) && WriteFile(handle(h), buf, clamp(n), &put, nullptr))) return -1;
    return static_cast<long>(put);
  }

  // ReadFile and WriteFile take the offset in an OVERLAPPED; on a handle
  // opened without FILE_FLAG_OVERLAPPED the call still completes before it
  // returns.
  long read_at(FileHandle h, uint32_t offset, void* buf, size_t n) override {
    DWORD got = 0;
    OVERLAPPED at = at_offset(offset);
    bool ok = valid(h) && ReadFile(handle(h), buf, clamp(n), &got, &at);
    // Past the end a positioned read reports ERROR_HANDLE_EOF: no byte, no error.
    if (!ok && valid(h) && GetLastError() == ERROR_HANDLE_EOF) ok = true;
    if (!note(ok)) return -1;
    return static_cast<long>(got);
  }

  long write_at(FileHandle h, uint32_t offset, const void* buf, size_t n) override {
    DWORD put = 0;
    OVERLAPPED at = at_offset(offset);
    if (!note(valid(h) && WriteFile(handle(h), buf, clamp(n), &put, &at))) return -1;
    return static_cast<long>(put);
  }

  long long length(FileHandle h) override {
    LARGE_INTEGER size;
    if (!note(valid(h) && GetFileSizeEx(handle(h), &size))) return -1;
    return size.QuadPart;
  }

  bool sync(FileHandle h) override { return note(valid(h) && FlushFileBuffers(handle(h))); }

  // NTFS keeps its changes of names in its own log, and rename moves with
  // MOVEFILE_WRITE_THROUGH: nothing is left to do for a folder.
  bool sync_folder(const std::string&) override { return note(true); }

  bool close(FileHandle h) override {
    if (!valid(h)) return false;
    locked_.erase(h);
    BOOL ok = CloseHandle(handle(h));
    note(ok);
    handles_[static_cast<size_t>(h)] = INVALID_HANDLE_VALUE;
    return ok;
  }

  bool rename(const std::string& from, const std::string& to) override {
    return note(
        MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
  }

  bool remove(const std::string& path) override { return note(DeleteFileA(path.c_str())); }

  // An ordinary file is a disk file of one name that is no folder, device or
  // reparse point (symbolic link, junction); the name is not followed.
  FileKind file_kind(const std::string& path) override {
    DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      DWORD error = GetLastError();
      note(false);
      bool none = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
      return none ? FileKind::kNone : FileKind::kOther;
    }
    constexpr DWORD kNotOrdinary =
        FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
    if ((attributes & kNotOrdinary) != 0) return FileKind::kOther;
    HANDLE h = CreateFileA(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      note(false);
      return FileKind::kOther;
    }
    BY_HANDLE_FILE_INFORMATION info;
    bool ordinary = GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) &&
                    info.nNumberOfLinks == 1;
    CloseHandle(h);
    note(true);
    return ordinary ? FileKind::kOrdinary : FileKind::kOther;
  }

  // The read-only attribute is the test, then the system's own answer to an
  // open for writing (which changes nothing in an existing file).
  bool may_write(const std::string& path) override {
    DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return note(false);
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
      SetLastError(ERROR_ACCESS_DENIED);
      return note(false);
    }
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return note(false);
    CloseHandle(h);
    return note(true);
  }

  // Windows files carry one permission of their own, the read-only mark, and
  // a file that is replaced never has it (may_write refuses it first). So
  // nothing is copied: the new file never carries the mark, which would also
  // keep it from being removed after a failed rename.
  bool copy_permissions(const std::string& from, const std::string& to) override {
    bool both = GetFileAttributesA(from.c_str()) != INVALID_FILE_ATTRIBUTES &&
                GetFileAttributesA(to.c_str()) != INVALID_FILE_ATTRIBUTES;
    return note(both);
  }

  std::string last_error() override { return last_error_; }

  bool exists(const std::string& path) override {
    if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    DWORD error = GetLastError();
    return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
  }

  // The volume serial number and the file index.
  std::string file_id(FileHandle h) override {
    BY_HANDLE_FILE_INFORMATION info;
    if (!valid(h) || !GetFileInformationByHandle(handle(h), &info)) return "";
    return std::to_string(info.dwVolumeSerialNumber) + ":" +
           std::to_string((uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow);
  }

  // Two names reach one file when volume serial number and file index agree.
  bool same_file(FileHandle h, const std::string& path) override {
    BY_HANDLE_FILE_INFORMATION open_file, named;
    if (!valid(h) || !GetFileInformationByHandle(handle(h), &open_file)) return false;
    HANDLE other = CreateFileA(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (other == INVALID_HANDLE_VALUE) return false;
    bool same = GetFileInformationByHandle(other, &named) &&
                open_file.dwVolumeSerialNumber == named.dwVolumeSerialNumber &&
                open_file.nFileIndexHigh == named.nFileIndexHigh &&
                open_file.nFileIndexLow == named.nFileIndexLow;
    CloseHandle(other);
    return same;
  }

  // LockFileEx locks are mandatory for the bytes they cover, so the lock is
  // one byte far past the end of any DiskFile (whose offsets are 32-bit):
  // an emulator reading or writing the image is never blocked, only runs
  // that ask for the same byte. Windows drops it when the handle closes or
  // the process ends. Without LOCKFILE_EXCLUSIVE_LOCK the lock is shared
  // with other shared holders. A second lock of the same byte through one handle
  // would fail, so a handle that holds it is remembered. There is no wait
  // with a timeout, so the wait polls, with pauses that grow to 20 ms.
  LockResult lock(FileHandle h, unsigned long wait_ms, LockMode mode) override {
    if (!valid(h)) return LockResult::kError;
    if (locked_.count(h) == 1) return LockResult::kLocked;
    const ULONGLONG start = GetTickCount64();
    DWORD pause_ms = 1;
    for (;;) {
      OVERLAPPED at{};
      at.Offset = 0;
      at.OffsetHigh = kLockByteHigh;
      const DWORD flags =
          LOCKFILE_FAIL_IMMEDIATELY | (mode == LockMode::kExclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
      if (LockFileEx(handle(h), flags, 0, 1, 0, &at)) {
        locked_.insert(h);
        return LockResult::kLocked;
      }
      if (GetLastError() != ERROR_LOCK_VIOLATION) return LockResult::kError;
      const ULONGLONG waited = GetTickCount64() - start;
      if (waited >= wait_ms) return LockResult::kBusy;
      Sleep(static_cast<DWORD>(std::min<ULONGLONG>(pause_ms, wait_ms - waited)));
      pause_ms = std::min<DWORD>(pause_ms * 2, 20);
    }
  }

  // The folder is listed and its long names matched by vfimg's own pattern
  // rules, as the words of the command line are, never by the short names
  // FindFirstFile would also match ("*.BAS" reaching X.BASIC through
  // X~1.BAS); the names come sorted by their bytes. A name without wildcards
  // is looked up as it is.
  std::vector<std::string> find_files(const std::string& pattern) override {
    std::vector<std::string> names;
    constexpr DWORD kSkipped = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN |
                               FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DEVICE;
    if (!has_wildcard(pattern)) {
      DWORD attributes = GetFileAttributesA(pattern.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & kSkipped) == 0) {
        names.push_back(pattern);
      }
      return names;
    }
    std::string dir = directory_part(pattern);
    NamePattern wanted(std::string_view(pattern).substr(dir.size()));
    std::optional<std::vector<HostDirEntry>> entries = list_directory(dir);
    if (!entries) return names;
    for (const HostDirEntry& e : *entries) {
      if (!e.is_directory && !e.hidden && !e.system && wanted.matches(e.name)) {
        names.push_back(e.name);
      }
    }
    std::sort(names.begin(), names.end());
    for (std::string& n : names) n = dir + n;
    return names;
  }

  std::string name_from_image(const std::string& name) override { return windows_file_name(name); }

  std::optional<std::string> posix_shell() override { return std::nullopt; }

  // FindFirstFile over "dir*": "" searches the current folder, "A:" that of
  // drive A, "sub\" or "sub/" the folder sub.
  std::optional<std::vector<HostDirEntry>> list_directory(const std::string& dir) override {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((dir + "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_NOT_FOUND) return std::vector<HostDirEntry>{};
      return std::nullopt;
    }
    std::vector<HostDirEntry> entries;
    do {
      HostDirEntry entry;
      entry.name = found.cFileName;
      entry.is_directory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      entry.hidden = (found.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) != 0;
      entry.system =
          (found.dwFileAttributes & (FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DEVICE)) != 0;
      entries.push_back(std::move(entry));
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return entries;
  }

  // Windows hands every program one command line, which vfimg splits itself.
  std::optional<std::string> raw_command_line() override { return std::string(GetCommandLineA()); }

  std::optional<std::string> get_env(const std::string& name) override {
    DWORD size = GetEnvironmentVariableA(name.c_str(), nullptr, 0);
    if (size == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    std::string value(size, '\0');
    DWORD n = GetEnvironmentVariableA(name.c_str(), value.data(), size);
    value.resize(n < size ? n : 0);
    return value;
  }

  RunResult run_program(const std::string& path, const std::vector<std::string>& args) override {
    std::fflush(stdout);
    std::fflush(stderr);
    RunResult result;
    std::string program = path;
    if (!has_directory_part(path)) {
      char found[MAX_PATH];
      DWORD n = SearchPathA(nullptr, path.c_str(), ".exe", MAX_PATH, found, nullptr);
      if (n == 0 || n >= MAX_PATH) {
        result.error = last_error_text();
        return result;
      }
      program = found;
    }
    std::string line = command_line(args);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    SetConsoleCtrlHandler(keep_running, TRUE);
    if (!CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &process)) {
      result.error = last_error_text();
    } else {
      WaitForSingleObject(process.hProcess, INFINITE);
      DWORD code = 0;
      GetExitCodeProcess(process.hProcess, &code);
      CloseHandle(process.hThread);
      CloseHandle(process.hProcess);
      result.started = true;
      result.exit_status = static_cast<int>(code);
    }
    SetConsoleCtrlHandler(keep_running, FALSE);
    return result;
  }

  // The console edits the line and keeps its history itself.
  bool read_line(const std::string& prompt, std::string& line, size_t max_chars) override {
    if (GetFileType(GetStdHandle(STD_INPUT_HANDLE)) != FILE_TYPE_CHAR) {
      show_prompt(prompt);
      return read_stream_line(line, max_chars);
    }
    SetConsoleCtrlHandler(drop_typed_line, TRUE);
    bool got;
    for (;;) {
      InterlockedExchange(&typed_interrupt, 0);
      show_prompt(prompt);
      got = read_stream_line(line, max_chars);
      if (InterlockedCompareExchange(&typed_interrupt, 0, 0) == 0) break;
      std::clearerr(stdin);
      std::fputs("\n", stdout);
    }
    SetConsoleCtrlHandler(drop_typed_line, FALSE);
    return got;
  }

  // Names and console text are in the ANSI code page; UTF-8 only when that
  // is the code page (Windows' "Beta: use UTF-8" setting).
  bool names_are_utf8() override { return GetACP() == CP_UTF8; }

  void set_binary_output() override {
    std::fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);
  }

  bool output_is_terminal() override {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
  }

 private:
  // Records the outcome of a file call: the system's message for the last
  // error when it failed, nothing when it succeeded. Returns `ok`.
  bool note(bool ok) {
    if (ok) {
      last_error_.clear();
    } else {
      last_error_ = last_error_text();
    }
    return ok;
  }

  // The child's command line: the words joined by single spaces as they are,
  // as a DOS host joined a program's arguments. Only a program name holding
  // a blank is quoted, so that the child finds its own name.
  static std::string command_line(const std::vector<std::string>& args) {
    std::string line;
    for (size_t i = 0; i < args.size(); ++i) {
      if (i != 0) line += ' ';
      bool quote = i == 0 && args[i].find_first_of(" \t") != std::string::npos;
      line += quote ? "\"" + args[i] + "\"" : args[i];
    }
    return line;
  }

  static OVERLAPPED at_offset(uint32_t offset) {
    OVERLAPPED at{};
    at.Offset = offset;
    return at;
  }

  static DWORD clamp(size_t n) { return n > 0x40000000u ? 0x40000000u : static_cast<DWORD>(n); }

  FileHandle adopt(HANDLE h) {
    if (h == INVALID_HANDLE_VALUE) return kNoFile;
    for (size_t i = 0; i < handles_.size(); ++i) {
      if (handles_[i] == INVALID_HANDLE_VALUE) {
        handles_[i] = h;
        return static_cast<FileHandle>(i);
      }
    }
    handles_.push_back(h);
    return static_cast<FileHandle>(handles_.size() - 1);
  }
  bool valid(FileHandle h) const {
    return h >= 0 && static_cast<size_t>(h) < handles_.size() &&
           handles_[static_cast<size_t>(h)] != INVALID_HANDLE_VALUE;
  }
  HANDLE handle(FileHandle h) const { return handles_[static_cast<size_t>(h)]; }

  std::vector<HANDLE> handles_;
  std::set<FileHandle> locked_;  // handles that hold their file's lock
  std::string last_error_;
  bool refused_pipe_ = false;  // the latest open found a pipe
};

}  // namespace

// The DiskFile and every host file are opened as Win32 handles, never as C
// runtime descriptors, so none of them can take the place of a closed
// standard stream: there is nothing to fill in.
void open_standard_streams() {}

std::unique_ptr<Host> make_system_host() { return std::make_unique<Win32Host>(); }

}  // namespace vfimg
