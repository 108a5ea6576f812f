/*
 * A file call looks its handle up in `open_`, which gives a path, a mode and a position; the path
 * then leads to the bytes in `files`. Plain and positioned transfers meet in read_here and
 * write_here. Because a handle holds a path and not the data, rename has to mark the handles whose
 * file it replaced, and lock, same_file and file_id go by that mark. A failed lookup through
 * find() goes into `misuse`, while refusals that a real host could give go through failed(), which
 * sets the text for last_error.
 */
#include "host/memory_host.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace vfimg {
namespace {

// The bracket set at p[0] == '[' against ch: returns the position after its
// ']' and sets `hit`, or nullptr when the set is not closed ('[' is then an
// ordinary character).
const char* match_set(const char* p, char ch, bool& hit) {
  const char* q = p + 1;
  bool negate = *q == '!' || *q == '^';
  if (negate) ++q;
  bool found = false;
  // A ']' right after the '[' or the negation is a member, so "[]a]" matches ']' or 'a'.
  for (bool first = true; *q != '\0' && (first || *q != ']'); first = false) {
    char lo = *q++;
    char hi = lo;
    // A '-' makes a range only when something other than ']' follows: "[a-c]" matches 'b', while
    // in "[a-]" the '-' is a member.
    if (*q == '-' && q[1] != '\0' && q[1] != ']') {
      hi = q[1];
      q += 2;
    }
    if (lo <= ch && ch <= hi) found = true;
  }
  if (*q != ']') return nullptr;
  hit = found != negate;
  return q + 1;
}

// Shell wildcard matching of a whole path: '*', '?' and sets never match '/',
// a name's leading '.' only matches a '.' of the pattern, and a backslash is
// an ordinary character, never an escape.
bool path_matches(const char* p, const char* s, bool name_start) {
  for (; *p != '\0'; ++p, ++s) {
    bool wildcard = *p == '*' || *p == '?' || *p == '[';
    if (wildcard && name_start && *s == '.') return false;
    if (*p == '*') {
      for (const char* t = s;; ++t) {
        if (path_matches(p + 1, t, name_start && t == s)) return true;
        if (*t == '\0' || *t == '/') return false;
      }
    }
    if (*p == '[' && *s != '\0' && *s != '/') {
      bool hit = false;
      if (const char* after = match_set(p, *s, hit)) {
        if (!hit) return false;
        // The loop's own ++p then steps past the ']', and its ++s past the one character the set
        // took.
        p = after - 1;
        name_start = false;
        continue;
      }
    }
    // A '[' whose set is not closed also comes through here and is compared as itself.
    if (*p == '?') {
      if (*s == '\0' || *s == '/') return false;
    } else if (*p != *s) {
      return false;
    }
    name_start = *s == '/';
  }
  return *s == '\0';
}

}  // namespace

MemoryHost::Open* MemoryHost::find(FileHandle h, const char* what) {
  auto it = open_.find(h);
  if (it == open_.end()) {
    misuse.push_back(std::string(what) + " on a handle that is not open");
    return nullptr;
  }
  return &it->second;
}

FileHandle MemoryHost::open(const std::string& path, OpenMode mode) {
  file_calls.push_back("open " + path);
  auto it = files.find(path);
  bool creates = mode == OpenMode::kCreateWrite || mode == OpenMode::kCreateOrdinary ||
                 mode == OpenMode::kCreateNew;
  // The taken name is really created, empty, so a retry with it fails below without using up
  // another count. With names_taken at 2, the third new name opens.
  if (mode == OpenMode::kCreateNew && names_taken > 0 && it == files.end()) {
    --names_taken;
    files[path];
    permissions[path] = 0666;
    return failed("File exists", kNoFile);
  }
  if (mode == OpenMode::kCreateNew && it != files.end()) return failed("File exists", kNoFile);
  if (creates) {
    if (it == files.end()) {
      permissions[path] = 0666;
      // An id can be left over when the file was erased from `files` directly; the new file must
      // not pass for the old one. An existing file keeps its id and permissions and only loses its
      // bytes.
      ids_.erase(path);
    }
    files[path].clear();
  } else if (it == files.end()) {
    return failed("No such file or directory", kNoFile);
  }
  last_error_.clear();
  // Numbers are not reused, so a handle kept after its close shows up as misuse instead of
  // reaching a later file.
  FileHandle h = next_handle_++;
  open_[h] = Open{path, mode, 0};
  return h;
}

bool MemoryHost::seek(FileHandle h, uint32_t offset) {
  Open* f = find(h, "seek");
  if (f == nullptr) return false;
  file_calls.push_back("seek " + f->path + " " + std::to_string(offset));
  f->pos = offset;
  return true;
}

long MemoryHost::read(FileHandle h, void* buf, size_t n) {
  Open* f = find(h, "read");
  if (f == nullptr) return -1;
  return read_here(*f, buf, n);
}

long MemoryHost::read_at(FileHandle h, uint32_t offset, void* buf, size_t n) {
  Open* f = find(h, "read_at");
  if (f == nullptr) return -1;
  // This moves the handle's own position, so a plain read afterwards goes on from where this one
  // ended.
  f->pos = offset;
  return read_here(*f, buf, n, " at " + std::to_string(offset));
}

long MemoryHost::read_here(Open& f, void* buf, size_t n, const std::string& where) {
  // Logged before the mode is checked, so a refused read still counts in file_calls.
  file_calls.push_back("read " + f.path + " " + std::to_string(n) + where);
  if (f.mode == OpenMode::kCreateWrite || f.mode == OpenMode::kCreateOrdinary) {
    misuse.push_back("read on a file opened for writing");
    return -1;
  }
  const std::vector<uint8_t>& data = files[f.path];
  // Checked first because the unsigned subtraction below would wrap for a position past the end.
  // With 10 bytes of data and position 8, a read of 4 gets 2 and the next one returns 0.
  if (f.pos >= data.size()) return 0;
  size_t got = std::min(n, data.size() - f.pos);
  if (got == 0) return 0;  // a read of no bytes may come with no buffer
  std::memcpy(buf, data.data() + f.pos, got);
  f.pos += got;
  return static_cast<long>(got);
}

long MemoryHost::write(FileHandle h, const void* buf, size_t n) {
  Open* f = find(h, "write");
  if (f == nullptr) return -1;
  return write_here(*f, buf, n);
}

long MemoryHost::write_at(FileHandle h, uint32_t offset, const void* buf, size_t n) {
  Open* f = find(h, "write_at");
  if (f == nullptr) return -1;
  f->pos = offset;
  return write_here(*f, buf, n, " at " + std::to_string(offset));
}

long MemoryHost::write_here(Open& f, const void* buf, size_t n, const std::string& where) {
  file_calls.push_back("write " + f.path + " " + std::to_string(n) + where);
  if (f.mode == OpenMode::kRead) {
    misuse.push_back("write on a file opened for reading");
    return -1;
  }
  if (n == 0) return 0;  // an empty file has no buffer to copy into
  std::vector<uint8_t>& data = files[f.path];
  // A write past the end fills the gap with zeros: 3 bytes at position 6 of a 4-byte file make it
  // 9 long, with bytes 4 and 5 zero.
  if (data.size() < f.pos + n) data.resize(f.pos + n);
  std::memcpy(data.data() + f.pos, buf, n);
  f.pos += n;
  return static_cast<long>(n);
}

long long MemoryHost::length(FileHandle h) {
  Open* f = find(h, "length");
  if (f == nullptr) return -1;
  file_calls.push_back("length " + f->path);
  return static_cast<long long>(files[f->path].size());
}

bool MemoryHost::sync(FileHandle h) {
  Open* f = find(h, "sync");
  if (f == nullptr) return false;
  file_calls.push_back("sync " + f->path);
  return true;
}

bool MemoryHost::sync_folder(const std::string& path) {
  file_calls.push_back("sync_folder " + path);
  last_error_.clear();
  return true;
}

bool MemoryHost::close(FileHandle h) {
  Open* f = find(h, "close");
  if (f == nullptr) return false;
  // The path belongs to the entry that the erase destroys, so it is logged first. The handle's
  // lock lives in that entry and goes with it.
  file_calls.push_back("close " + f->path);
  open_.erase(h);
  return true;
}

// Goes by path alone: a handle whose file was replaced still counts as open there.
bool MemoryHost::is_open(const std::string& path) const {
  return std::any_of(open_.begin(), open_.end(),
                     [&](const auto& o) { return o.second.path == path; });
}

bool MemoryHost::rename(const std::string& from, const std::string& to) {
  file_calls.push_back("rename " + from + " " + to);
  if (is_open(from)) {
    misuse.push_back("rename of an open file");
    return false;
  }
  auto it = files.find(from);
  if (it == files.end()) return failed("No such file or directory", false);
  // Without this return, the erase below would drop the file that was just moved onto itself.
  if (from == to) return true;
  if (refuses_replacing_open && is_open(to)) return failed("Permission denied", false);
  files[to] = std::move(it->second);
  files.erase(from);
  // The replaced file's id is dropped and the moved file keeps its own, if it has one, so file_id
  // tells the two apart.
  ids_.erase(to);
  if (auto id = ids_.find(from); id != ids_.end()) {
    ids_[to] = id->second;
    ids_.erase(id);
  }
  for (auto& [handle, f] : open_) {
    if (f.path == to) f.replaced = true;
  }
  permissions[to] = permissions[from];
  permissions.erase(from);
  return true;
}

bool MemoryHost::remove(const std::string& path) {
  file_calls.push_back("remove " + path);
  if (is_open(path)) {
    misuse.push_back("remove of an open file");
    return false;
  }
  permissions.erase(path);
  ids_.erase(path);
  if (files.erase(path) == 1) return true;
  return failed("No such file or directory", false);
}

bool MemoryHost::exists(const std::string& path) {
  file_calls.push_back("exists " + path);
  return files.count(path) == 1;
}

FileKind MemoryHost::file_kind(const std::string& path) {
  file_calls.push_back("file_kind " + path);
  return files.count(path) == 1 ? FileKind::kOrdinary : FileKind::kNone;
}

bool MemoryHost::may_write(const std::string& path) {
  file_calls.push_back("may_write " + path);
  if (files.count(path) == 0) return failed("No such file or directory", false);
  auto bits = permissions.find(path);
  // One write bit is enough: 0644 leaves 0200 and passes, 0444 leaves 0 and fails. A file without
  // recorded bits counts as writable.
  if (bits != permissions.end() && (bits->second & 0222) == 0) {
    return failed("Permission denied", false);
  }
  last_error_.clear();
  return true;
}

bool MemoryHost::copy_permissions(const std::string& from, const std::string& to) {
  file_calls.push_back("copy_permissions " + from + " " + to);
  if (files.count(from) == 0 || files.count(to) == 0) {
    return failed("No such file or directory", false);
  }
  permissions[to] = permissions[from];
  return true;
}

bool MemoryHost::same_file(FileHandle h, const std::string& path) {
  // Looked up without find(), so asking about a closed handle gives false and is not recorded as
  // misuse.
  auto it = open_.find(h);
  return it != open_.end() && it->second.path == path && !it->second.replaced;
}

std::string MemoryHost::file_id(FileHandle h) {
  auto it = open_.find(h);
  if (it == open_.end() || it->second.replaced) return "";
  // emplace adds an entry only when the path has none: the first path asked about gets "1", the
  // second "2", and the first again "1".
  auto [id, added] = ids_.emplace(it->second.path, next_id_);
  if (added) ++next_id_;
  return std::to_string(id->second);
}

LockResult MemoryHost::lock(FileHandle h, unsigned long wait_ms, LockMode mode) {
  Open* f = find(h, "lock");
  if (f == nullptr) return LockResult::kError;
  bool shared = mode == LockMode::kShared;
  lock_requests.push_back(f->path + " " + std::to_string(wait_ms) + (shared ? " shared" : ""));
  if (lock_fails.count(f->path) == 1) return LockResult::kError;
  // The handle's own lock does not count against it, so it can ask again and switch between shared
  // and exclusive. Two shared locks go together, while an exclusive one on either side means busy.
  // A lock on a replaced file holds nobody up.
  bool held_by_another_handle = std::any_of(open_.begin(), open_.end(), [&](const auto& o) {
    return o.first != h && o.second.path == f->path && o.second.locked && !o.second.replaced &&
           !(shared && o.second.shared);
  });
  bool held_elsewhere =
      locked_elsewhere.count(f->path) == 1 || (!shared && shared_elsewhere.count(f->path) == 1);
  if (held_by_another_handle || held_elsewhere) return LockResult::kBusy;
  f->locked = true;
  f->shared = shared;
  // The lock is granted all the same, so the result does not show the replacement; same_file does.
  // With a count of 2, the third lock of the path is on a handle that still names its file.
  auto replaced = replaced_while_locking.find(f->path);
  if (replaced != replaced_while_locking.end() && replaced->second > 0) {
    --replaced->second;
    f->replaced = true;
  }
  return LockResult::kLocked;
}

std::vector<std::string> MemoryHost::find_files(const std::string& pattern) {
  std::vector<std::string> names;
  if (!has_wildcard(pattern)) {
    if (files.count(pattern) == 1) names.push_back(pattern);
    return names;
  }
  for (const auto& [name, data] : files) {
    if (path_matches(pattern.c_str(), name.c_str(), true)) names.push_back(name);
  }
  return names;  // the map keeps names sorted
}

std::string MemoryHost::name_from_image(const std::string& name) { return name; }

std::optional<std::string> MemoryHost::posix_shell() { return shell; }
std::optional<std::vector<HostDirEntry>> MemoryHost::list_directory(const std::string& dir) {
  auto it = folders.find(dir);
  // A folder that is in the map but has no entries gives an empty list, not nullopt.
  if (it == folders.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> MemoryHost::get_env(const std::string& name) {
  auto it = env.find(name);
  if (it == env.end()) return std::nullopt;
  return it->second;
}

// No program starts: the path and its arguments are kept as one list, path first, and the result
// is the same each time.
RunResult MemoryHost::run_program(const std::string& path, const std::vector<std::string>& args) {
  std::fflush(stdout);
  std::vector<std::string> call{path};
  call.insert(call.end(), args.begin(), args.end());
  programs_run.push_back(call);
  return RunResult{true, 0, ""};
}

bool MemoryHost::read_line(const std::string& prompt, std::string& line, size_t max_chars) {
  std::fputs(prompt.c_str(), stdout);
  std::fflush(stdout);
  if (input_lines.empty()) return false;
  // Text beyond max_chars is lost, as the whole entry leaves the queue.
  line = input_lines.front().substr(0, max_chars);
  input_lines.pop_front();
  return true;
}

// The prefix need not end at a word: "sync" also counts "sync_folder" calls, and "read disk" also
// counts reads of "disk2".
int MemoryHost::count_calls(const std::string& prefix) const {
  return static_cast<int>(std::count_if(
      file_calls.begin(), file_calls.end(),
      [&](const std::string& c) { return c.compare(0, prefix.size(), prefix) == 0; }));
}

int MemoryHost::open_handles() const { return static_cast<int>(open_.size()); }

}  // namespace vfimg
