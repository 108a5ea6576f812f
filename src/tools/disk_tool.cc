#include "tools/disk_tool.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>

#include "base/numbers.h"
#include "diskfile/diskfile_lock.h"
#include "fs/directory.h"
#include "fs/fat.h"
#include "fs/image_builder.h"
#include "fs/machine_text.h"
#include "fs/mount.h"
#include "host/host_output.h"
#include "tools/disk_check.h"
#include "tools/file_system_check.h"
#include "tools/file_verbs.h"
#include "tools/json_writer.h"
#include "tools/raw_dump.h"

namespace vfimg {
namespace {

// A DiskFile is at most 256 images of a 2HD disk's size; anything much larger
// is not one.
constexpr long long kMaxDiskFileBytes = 512ll << 20;

// One command of the usage: its words, what it does, an example, and what
// more its help says (or nullptr).
// `run` carries the command out on the words after the command word.
using CommandRun = int (*)(Host& host, Output& out, const std::vector<std::string>& words);

struct CommandHelp {
  const char* syntax;
  const char* summary;
  const char* example;
  CommandRun run;
  const char* more = nullptr;
};

int run_new(Host& host, Output& out, const std::vector<std::string>& words);
int run_add(Host& host, Output& out, const std::vector<std::string>& words);
int run_list(Host& host, Output& out, const std::vector<std::string>& words);
int run_name(Host& host, Output& out, const std::vector<std::string>& words);
int run_protect(Host& host, Output& out, const std::vector<std::string>& words);
int run_extract(Host& host, Output& out, const std::vector<std::string>& words);
int run_remove(Host& host, Output& out, const std::vector<std::string>& words);
int run_check(Host& host, Output& out, const std::vector<std::string>& words);
int run_import(Host& host, Output& out, const std::vector<std::string>& words);
int run_export(Host& host, Output& out, const std::vector<std::string>& words);

constexpr const char* kDumpHelp =
    "A sector dump (import, export) holds the 256 data bytes of every sector and\n"
    "nothing else: cylinder by cylinder, head 0 then head 1, records 1 to 16 (2D,\n"
    "2DD) or 26 (2HD), the order of libdsk's raw images. Its size gives the media\n"
    "type: 327680 bytes 2D, 655360 2DD, 1025024 2HD. export writes each sector it\n"
    "cannot read as 256 bytes of XX (E5 by default), names it on standard error\n"
    "and exits with status 1.\n"
    "\n"
    "To ImageDisk and back with libdsk (format n88-2d: copy vfimg's libdskrc,\n"
    "in contrib/ of the source or share/doc/vfimg installed, into ~/.libdskrc):\n"
    "  vfimg-disk export work.d88 1 work.raw\n"
    "  dsktrans -itype raw -otype imd -format n88-2d work.raw work.imd\n"
    "  dsktrans -itype imd -otype raw work.imd back.raw\n"
    "  vfimg-disk import back.d88 back.raw 2D WORK\n";

constexpr const char* kTextHelp =
    "--text copies text files: the machine ends a line with CR LF and the file\n"
    "with the byte 1A, the host ends a line with LF. In a UTF-8 locale the\n"
    "half-width katakana A1-DF are U+FF61-U+FF9F, and every byte of 80-A0 and\n"
    "E0-FF (graphic characters, the bytes of Shift JIS pairs) is the private-use\n"
    "character U+F700 + byte, so it comes back unchanged; put refuses any other\n"
    "character, naming its line.\n";

constexpr CommandHelp kCommands[] = {
    {"new FILE 2D|2DD|2HD [NAME] [--force]", "create FILE holding one empty, formatted image",
     "vfimg-disk new work.d88 2D \"WORK DISK\"", run_new},
    {"add FILE 2D|2DD|2HD [NAME]", "append an empty, formatted image; print its number",
     "vfimg-disk add work.d88 2HD BACKUP", run_add},
    {"list FILE... [--json]", "one line per image", "vfimg-disk list work.d88", run_list},
    {"name FILE N NAME", "set the disk name of image N (at most 16 characters)",
     "vfimg-disk name work.d88 1 GAMES", run_name},
    {"protect FILE N on|off", "set or clear the write protection of image N",
     "vfimg-disk protect work.d88 2 on", run_protect},
    {"extract FILE N OUT [--force]", "copy image N into a new DiskFile OUT",
     "vfimg-disk extract work.d88 2 backup.d88", run_extract},
    {"remove FILE N", "take image N out of FILE", "vfimg-disk remove work.d88 2", run_remove},
    {"check FILE... [--json]", "verify the structure of every image", "vfimg-disk check *.d88",
     run_check},
    {"import FILE RAW [2D|2DD|2HD] [NAME] [--force|--append]",
     "create FILE from the sector dump RAW (--append: add an image)",
     "vfimg-disk import work.d88 work.raw 2D WORK", run_import, kDumpHelp},
    {"export FILE N RAW [--force] [--fill XX]", "write image N as the sector dump RAW",
     "vfimg-disk export work.d88 1 work.raw", run_export, kDumpHelp},
    {"ls FILE [N] [--json]", "list the files of image N with their sizes in bytes",
     "vfimg-disk ls work.d88 1", verb_ls},
    {"get FILE N NAME... [-C DIR | -o OUT | -o -] [--binary] [--text] [--force]",
     "copy files out of image N (--text: as host text)",
     "vfimg-disk get work.d88 1 \"*.BAS\" --text -C src", verb_get, kTextHelp},
    {"put FILE N HOSTFILE... [--name NAME] [--attr LETTERS] [--binary ADDR] [--text] [--force]",
     "store host files in image N", "vfimg-disk put work.d88 1 hello.bas --text --name HELLO.BAS",
     verb_put, kTextHelp},
    {"rm FILE N NAME...", "delete files of image N", "vfimg-disk rm work.d88 1 OLD.BAS", verb_rm},
    {"mv FILE N NAME NEWNAME", "rename a file of image N",
     "vfimg-disk mv work.d88 1 OLD.BAS NEW.BAS", verb_mv},
    {"attr FILE N MODE NAME...", "change attributes (+P, -E+R, or two hex digits)",
     "vfimg-disk attr work.d88 1 +P GAME.BIN", verb_attr},
    {"map FILE N [--svg OUT] [--json]", "show what holds each cluster of image N",
     "vfimg-disk map work.d88 1 --svg map.svg", verb_map},
};

// Writes "vfimg-disk: REASON" as one line to the reason stream.
__attribute__((format(printf, 2, 3))) int fail(Output& out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string reason = format_text(format, args);
  va_end(args);
  out.err("vfimg-disk: " + reason + "\n");
  return kDiskToolFailed;
}

// The whole usage as one text.
std::string usage_text() {
  std::string text = "usage: vfimg-disk COMMAND ARGS...\n";
  constexpr int kColumn = 38;
  for (const CommandHelp& c : kCommands) {
    // A command line too long for the column puts its summary on the next line.
    if (std::strlen(c.syntax) > kColumn) {
      text += "  " + std::string(c.syntax) + "\n  " + std::string(kColumn, ' ') + " " + c.summary +
              "\n";
    } else {
      std::string syntax = c.syntax;
      syntax.resize(kColumn, ' ');
      text += "  " + syntax + " " + c.summary + "\n";
    }
  }
  return text + "\n" + kDumpHelp;
}

// The help of the command named `command`, or nullptr.
const CommandHelp* find_help(const std::string& command) {
  for (const CommandHelp& c : kCommands) {
    if (std::strncmp(c.syntax, command.c_str(), command.size()) == 0 &&
        c.syntax[command.size()] == ' ') {
      return &c;
    }
  }
  return nullptr;
}

int usage_of(Output& out, const std::string& command) {
  if (const CommandHelp* c = find_help(command)) {
    out.errf("usage: vfimg-disk %s\n", c->syntax);
  }
  return kDiskToolFailed;
}

int unknown_command(Output& out, const std::string& command) {
  return fail(out, "unknown command '%s' (see vfimg-disk --help)", command.c_str());
}

// "help" alone prints the whole usage; "help COMMAND" that command's usage,
// what it does and an example.
int show_help(Output& out, const std::vector<std::string>& args) {
  if (args.size() == 1) {
    out.out(usage_text());
    return kDiskToolOk;
  }
  if (args.size() > 2) {
    out.err("usage: vfimg-disk help [COMMAND]\n");
    return kDiskToolFailed;
  }
  const CommandHelp* c = find_help(args[1]);
  if (c == nullptr) return unknown_command(out, args[1]);
  out.outf("usage: vfimg-disk %s\n%s\nexample: %s\n", c->syntax, c->summary, c->example);
  if (c->more != nullptr) out.outf("\n%s", c->more);
  return kDiskToolOk;
}

// Runs `command` on each file, as run_disk_tool describes for list and check.
int for_each_file(Host& host, Output& out, const std::vector<std::string>& files,
                  int (*command)(Host&, Output&, const std::string&)) {
  if (files.size() == 1) return command(host, out, files[0]);
  int worst = kDiskToolOk;
  for (size_t i = 0; i < files.size(); ++i) {
    out.outf("%s%s:\n", i == 0 ? "" : "\n", files[i].c_str());
    // A failure's reason goes to standard error; it must follow its heading.
    out.flush();
    worst = std::max(worst, command(host, out, files[i]));
  }
  return worst;
}

std::optional<MediaType> parse_media(std::string word) {
  for (char& ch : word) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  for (MediaType m : {MediaType::k2D, MediaType::k2DD, MediaType::k2HD}) {
    if (word == media_name(static_cast<uint8_t>(m))) return m;
  }
  return std::nullopt;
}

// One or two hex digits, in either case.
std::optional<uint8_t> parse_fill(const std::string& word) {
  if (word.empty() || word.size() > 2) return std::nullopt;
  unsigned value = 0;
  for (char ch : word) {
    uint8_t digit = hex_digit_value(ch);
    if (digit > 0x0F) return std::nullopt;
    value = value * 16 + digit;
  }
  return static_cast<uint8_t>(value);
}

NameText name_form(Host& host) {
  return host.names_are_utf8() ? NameText::kUtf8Katakana : NameText::kBytes;
}

// The stored bytes of a disk name as typed (katakana characters become their
// one byte first), or nullopt after saying why they do not fit the field.
std::optional<std::string> stored_disk_name(Host& host, Output& out, const std::string& name) {
  std::string stored = host_to_stored(name, name_form(host));
  if (stored.size() <= kMaxDiskNameLength) return stored;
  fail(out, "disk name '%s' is longer than %zu characters", name.c_str(), kMaxDiskNameLength);
  return std::nullopt;
}

// The host's reason for the call that just failed, for the failure line.
std::string why(Host& host) {
  std::string reason = host.last_error();
  return reason.empty() ? "the host moved no byte" : reason;
}

// Why `path` did not open, when it did not.
void report_open_failure(Host& host, Output& out, const std::string& path) {
  std::string reason = why(host);
  // The host opens no folder, so an existing name that does not open is one
  // of those or a file that may not be read.
  if (host.exists(path)) {
    fail(out, "cannot open %s (not a file that can be read)", path.c_str());
  } else {
    fail(out, "cannot open %s: %s", path.c_str(), reason.c_str());
  }
}

// The DiskFile's lock, taken before its first byte is read and held until the
// command is done (so a replaced file is renamed into place before another
// run may read it). The handle is open for reading; a command that only
// reads shares the lock with other readers.
class HeldDiskFile {
 public:
  HeldDiskFile(Host& host, Output& out, const std::string& path,
               LockMode mode = LockMode::kExclusive)
      : host_(host), file_(open_diskfile(host, out, path, OpenMode::kRead, mode, "vfimg-disk")) {}
  ~HeldDiskFile() {
    if (held()) host_.close(file_.handle);
  }
  HeldDiskFile(const HeldDiskFile&) = delete;
  HeldDiskFile& operator=(const HeldDiskFile&) = delete;
  bool held() const { return file_.handle != kNoFile; }
  // The file itself could not be opened (nothing was printed).
  bool open_failed() const { return file_.open_failed; }
  FileHandle handle() const { return file_.handle; }

 private:
  Host& host_;
  LockedFile file_;
};

// Holds the lock of an existing file that a command is about to replace, so
// no run working on it loses its changes to the replacement. A name that
// cannot be opened has nothing to hold. False after printing why the lock
// was not had.
bool hold_if_present(std::optional<HeldDiskFile>& lock, Host& host, Output& out,
                     const std::string& path) {
  if (!host.exists(path)) return true;
  lock.emplace(host, out, path);
  return lock->held() || lock->open_failed();
}

// Reads the whole open file `h`, just opened, once `length_fits` accepts its
// length (it prints why not); prints the reason and returns false on any
// failure.
bool read_open_file(Host& host, Output& out, FileHandle h, const std::string& path,
                    std::vector<uint8_t>& bytes,
                    const std::function<bool(long long)>& length_fits) {
  long long length = host.length(h);
  std::string reason = length < 0 ? why(host) : "";
  bool fits = length >= 0 && length_fits(length);
  bool ok = fits;
  if (ok) {
    bytes.assign(static_cast<size_t>(length), 0);
    long got = read_fully(host, h, bytes.data(), bytes.size());
    ok = got == static_cast<long>(bytes.size());
    if (!ok) reason = got < 0 ? why(host) : "the file ended early";
  }
  if (!ok && (fits || length < 0)) fail(out, "cannot read %s: %s", path.c_str(), reason.c_str());
  return ok;
}

// Opens and reads the whole file, as read_open_file.
bool read_whole_file(Host& host, Output& out, const std::string& path, std::vector<uint8_t>& bytes,
                     const std::function<bool(long long)>& length_fits) {
  FileHandle h = host.open(path, OpenMode::kRead);
  if (h == kNoFile) {
    report_open_failure(host, out, path);
    return false;
  }
  bool ok = read_open_file(host, out, h, path, bytes, length_fits);
  host.close(h);
  return ok;
}

// Reads the locked DiskFile.
bool read_disk_file(Host& host, Output& out, const HeldDiskFile& file, const std::string& path,
                    std::vector<uint8_t>& bytes) {
  return read_open_file(host, out, file.handle(), path, bytes, [&](long long length) {
    if (length <= kMaxDiskFileBytes) return true;
    fail(out, "%s is too large to be a DiskFile (%lld bytes)", path.c_str(), length);
    return false;
  });
}

bool write_all(Host& host, FileHandle h, const uint8_t* data, size_t size) {
  for (size_t done = 0; done < size;) {
    long put = host.write(h, data + done, size - done);
    if (put <= 0) return false;
    done += static_cast<size_t>(put);
  }
  return true;
}

// Puts a file holding `bytes` in place of `path` by the host's replace recipe
// (host_output.h): only an ordinary file of one name, or nothing, is
// replaced, so a link (to the DiskFile too), a device or a pipe is refused
// untouched; a replaced file keeps its permission bits. On failure `path` is
// as it was. `lock` holds the lock of the file replaced, if there is one,
// across the rename, so that a run waiting for it finds the new file in place.
// A host that cannot replace an open file (Windows) refuses; the lock is then
// let go and the rename tried once more, which that host refuses again while
// another run has the file open, so no run's changes are lost either way.
int replace_file(Host& host, Output& out, const std::string& path,
                 const std::vector<uint8_t>& bytes, std::optional<HeldDiskFile>& lock) {
  HostOutput file(host, null_output(), path);
  switch (file.open(HostOutput::Other::kRefuse)) {
    case HostOutput::Opened::kOk:
      break;
    case HostOutput::Opened::kRefused:
      return fail(out,
                  "%s is not an ordinary file of one name (a link, a folder, a device, a pipe "
                  "or a file with other names); left as it is",
                  path.c_str());
    case HostOutput::Opened::kFailed:
      return fail(out, "cannot replace %s: %s", path.c_str(), file.reason().c_str());
  }
  if (!write_all(host, file.handle(), bytes.data(), bytes.size())) {
    return fail(out, "cannot write %s: %s", path.c_str(), why(host).c_str());
  }
  // The lock keeps out other runs, not a program that puts a new file in
  // place of the one read (by rename): that file is not replaced either.
  if (lock && lock->held() && !host.same_file(lock->handle(), path)) {
    return fail(out, "%s was replaced or removed by another program meanwhile; not written",
                path.c_str());
  }
  bool replaced = file.commit([&] {
    if (!lock || !lock->held()) return false;
    lock.reset();
    return true;
  });
  if (!replaced) return fail(out, "cannot replace %s: %s", path.c_str(), file.reason().c_str());
  if (!file.warning().empty()) {
    out.errf("vfimg-disk: %s %s\n", path.c_str(), file.warning().c_str());
  }
  return kDiskToolOk;
}

// Overwrites `size` bytes at `offset` of the existing file with one write and
// makes them durable. When the write or the sync fails, the old bytes are put
// back, so a failure leaves the file as it was.
int patch_file(Host& host, Output& out, const std::string& path, size_t offset,
               const uint8_t* old_bytes, const uint8_t* new_bytes, size_t size) {
  FileHandle h = host.open(path, OpenMode::kReadWrite);
  if (h == kNoFile) {
    return fail(out, "cannot open %s for writing: %s", path.c_str(), why(host).c_str());
  }
  uint32_t at = static_cast<uint32_t>(offset);
  bool ok = host.write_at(h, at, new_bytes, size) == static_cast<long>(size) && host.sync(h);
  std::string reason = ok ? "" : why(host);
  if (!ok) write_fully_at(host, h, at, old_bytes, size);
  // Once synced the change is made; a failing close cannot undo it.
  host.close(h);
  return ok ? kDiskToolOk : fail(out, "cannot write %s: %s", path.c_str(), reason.c_str());
}

// A DiskFile read into memory with its images found.
struct LoadedFile {
  std::vector<uint8_t> bytes;
  DiskFileLayout layout;
};

// Reads the DiskFile, holding its lock in `file` from then on.
std::optional<LoadedFile> load(Host& host, Output& out, std::optional<HeldDiskFile>& file,
                               const std::string& path, LockMode mode = LockMode::kExclusive) {
  file.emplace(host, out, path, mode);
  if (!file->held()) {
    if (file->open_failed()) report_open_failure(host, out, path);
    return std::nullopt;
  }
  LoadedFile f;
  if (!read_disk_file(host, out, *file, path, f.bytes)) return std::nullopt;
  f.layout = walk_images(f.bytes);
  return f;
}

const char* plural(size_t n, const char* one, const char* many) { return n == 1 ? one : many; }

// The image that `word` names, or nullptr after printing why there is none.
const ImageSpan* select_image(Output& out, const LoadedFile& f, const std::string& path,
                              const std::string& word) {
  bool digits = !word.empty() && word.size() <= 9 &&
                word.find_first_not_of("0123456789") == std::string::npos;
  size_t n = digits ? std::stoul(word) : 0;
  if (n == 0) {
    fail(out, "'%s' is not an image number", word.c_str());
    return nullptr;
  }
  size_t count = f.layout.images.size();
  if (n > count) {
    fail(out, "%s has no image %zu (it holds %zu %s)", path.c_str(), n, count,
         plural(count, "image", "images"));
    return nullptr;
  }
  return &f.layout.images[n - 1];
}

// The walk's complaint about one image, or "".
std::string walk_problem(const LoadedFile& f, size_t image) {
  for (const DiskProblem& p : f.layout.problems) {
    if (p.image == image) return p.text;
  }
  return "";
}

// The disk name field as text: up to its first zero byte, control bytes as '?'.
std::string disk_name_text(const uint8_t* header, NameText form) {
  std::string name;
  for (size_t i = 0; i < kDiskNameSize && header[i] != 0; ++i) {
    char ch = static_cast<char>(header[i]);
    name += (header[i] < 0x20 || header[i] == 0x7F) ? '?' : ch;
  }
  return stored_to_host(name, form);
}

// Counts files and free clusters the way vfimg sees them, by mounting.
struct MountCounts {
  bool mounted = false;
  size_t files = 0;
  unsigned free_clusters = 0;
};

MountCounts count_by_mounting(MountState& m, const ImageSpan& image) {
  MountCounts counts;
  if (image.number > kMaxImages || !mount_image_at(m, static_cast<uint32_t>(image.offset))) {
    return counts;
  }
  counts.mounted = true;
  PackedName all = pack_name("*.*");
  for (size_t pos = find_dir_entry(m, 0, all); pos != kNoEntry;
       pos = find_dir_entry(m, pos + kDirEntrySize, all)) {
    if (m.directory_buffer[pos] != kEntryDeleted) ++counts.files;
  }
  counts.free_clusters = count_free_clusters(m.fat_table, *m.geometry);
  unmount_image(m);
  return counts;
}

// What list says of one image.
struct ImageLine {
  const ImageSpan* image = nullptr;
  const uint8_t* header = nullptr;  // when the header is whole
  MountCounts counts;
  std::vector<DiskProblem> problems;
};

// A DiskFile open for reading under the shared lock, its images found from
// their headers' size fields alone.
struct ReadingFile {
  std::optional<HeldDiskFile> lock;
  DiskFileLayout layout;
};

bool read_at(Host& host, Output& out, FileHandle h, const std::string& path, size_t offset,
             uint8_t* buf, size_t n) {
  if (read_fully_at(host, h, static_cast<uint32_t>(offset), buf, n) == static_cast<long>(n)) {
    return true;
  }
  fail(out, "cannot read %s: %s", path.c_str(), why(host).c_str());
  return false;
}

bool open_for_reading(Host& host, Output& out, const std::string& path, ReadingFile& f) {
  f.lock.emplace(host, out, path, LockMode::kShared);
  if (!f.lock->held()) {
    if (f.lock->open_failed()) report_open_failure(host, out, path);
    return false;
  }
  FileHandle h = f.lock->handle();
  long long length = host.length(h);
  if (length < 0) {
    fail(out, "cannot read %s: %s", path.c_str(), why(host).c_str());
    return false;
  }
  if (length > kMaxDiskFileBytes) {
    fail(out, "%s is too large to be a DiskFile (%lld bytes)", path.c_str(), length);
    return false;
  }
  std::optional<DiskFileLayout> layout =
      walk_images(static_cast<size_t>(length), [&](size_t offset) -> std::optional<uint32_t> {
        uint8_t size[4];
        if (!read_at(host, out, h, path, offset + kImageSizeOffset, size, 4)) return std::nullopt;
        return get_le32(size);
      });
  if (!layout) return false;
  f.layout = std::move(*layout);
  return true;
}

// Reads what a check of `image` looks at into `buf`, one image's bytes at
// most (the header and, for the system track scope, that track alone; the
// rest stays zero), and returns the span of the image within `buf`.
std::optional<ImageSpan> read_image(Host& host, Output& out, const ReadingFile& f,
                                    const std::string& path, const ImageSpan& image,
                                    CheckScope scope, std::vector<uint8_t>& buf) {
  FileHandle h = f.lock->handle();
  ImageSpan inside = image;
  inside.offset = 0;
  // An image whose size field ends inside its own header has no system
  // track to read on its own: the bytes it has are read whole.
  if (scope == CheckScope::kWholeImage || !image.header_whole || image.present < kImageHeaderSize) {
    buf.resize(image.present);  // every byte is read over
    if (!read_at(host, out, h, path, image.offset, buf.data(), buf.size())) return std::nullopt;
    return inside;
  }
  buf.assign(image.present, 0);
  if (!read_at(host, out, h, path, image.offset, buf.data(), kImageHeaderSize)) return std::nullopt;
  auto [first, end] = system_track_bytes(buf.data(), image);
  if (end > first && !read_at(host, out, h, path, image.offset + first, &buf[first], end - first)) {
    return std::nullopt;
  }
  return inside;
}

// The problems of `image` read into `buf`, at their offsets in the file.
std::vector<DiskProblem> image_problems(const std::vector<uint8_t>& buf, const ImageSpan& inside,
                                        const ImageSpan& image, CheckScope scope) {
  std::vector<DiskProblem> problems = check_image(buf, inside, scope);
  for (DiskProblem& p : problems) p.offset += image.offset;
  return problems;
}

ImageLine describe_image(const ReadingFile& f, const ImageSpan& image, const ImageSpan& inside,
                         const std::vector<uint8_t>& buf, MountState& m) {
  ImageLine line;
  line.image = &image;
  for (const DiskProblem& p : f.layout.problems) {
    if (p.image == image.number) line.problems.push_back(p);
  }
  std::vector<DiskProblem> inner = image_problems(buf, inside, image, CheckScope::kSystemTrack);
  line.problems.insert(line.problems.end(), inner.begin(), inner.end());
  // An image size field that ends inside the header leaves fewer bytes of
  // the image than the header holds: the line then shows no header fields.
  if (image.header_whole && buf.size() >= kImageHeaderSize) {
    line.header = buf.data();
    line.counts = count_by_mounting(m, image);
  }
  return line;
}

void print_image_line(Output& out, const ImageLine& line, NameText form) {
  const ImageSpan& image = *line.image;
  const std::vector<DiskProblem>& problems = line.problems;
  out.outf("%zu: ", image.number);
  if (const uint8_t* header = line.header) {
    const char* media = media_name(header[kMediaTypeOffset]);
    out.outf("\"%s\" ", disk_name_text(header, form).c_str());
    if (media != nullptr) {
      out.outf("%s", media);
    } else {
      out.outf("media 0x%02X", header[kMediaTypeOffset]);
    }
    out.outf(", %s, %u bytes", header[kWriteProtectOffset] != 0 ? "protected" : "writable",
             image.image_size);
    const MountCounts& counts = line.counts;
    if (counts.mounted) {
      out.outf(", %zu %s, %u free %s", counts.files, plural(counts.files, "file", "files"),
               counts.free_clusters, plural(counts.free_clusters, "cluster", "clusters"));
    } else if (image.number > kMaxImages) {
      out.outf(", past the %zu images vfimg can select", kMaxImages);
    } else {
      out.outf(", does not mount");
    }
    if (!problems.empty()) out.outf("; ");
  }
  if (!problems.empty()) {
    out.outf("damaged: %s", problems[0].text.c_str());
    if (problems.size() > 1) out.outf(" (and %zu more)", problems.size() - 1);
  }
  out.outf("\n");
}

// Whether the image mounts (or lies past the images vfimg can select, which
// no run can mount).
bool line_mounts(const ImageLine& line) {
  return line.header != nullptr && (line.counts.mounted || line.image->number > kMaxImages);
}

// The disk name field up to its first zero byte, as stored.
std::string disk_name_bytes(const uint8_t* header) {
  size_t n = 0;
  while (n < kDiskNameSize && header[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(header), n);
}

void json_problem_texts(JsonWriter& w, const std::vector<DiskProblem>& problems,
                        const char* key = "problems") {
  w.key(key);
  w.begin_array();
  for (const DiskProblem& p : problems) {
    w.begin_object();
    w.key("image");
    w.value(static_cast<unsigned long>(p.image));
    w.key("offset");
    w.value(static_cast<unsigned long>(p.offset));
    w.key("text");
    w.value(machine_bytes_to_utf8(p.text));
    w.end_object();
  }
  w.end_array();
}

void json_image_line(JsonWriter& w, const ImageLine& line) {
  const ImageSpan& image = *line.image;
  w.begin_object();
  w.key("number");
  w.value(static_cast<unsigned long>(image.number));
  w.key("offset");
  w.value(static_cast<unsigned long>(image.offset));
  w.key("header_whole");
  w.value(image.header_whole);
  if (const uint8_t* header = line.header) {
    std::string name = disk_name_bytes(header);
    w.key("disk_name");
    w.value(machine_bytes_to_utf8(name));
    w.key("disk_name_hex");
    w.hex(reinterpret_cast<const uint8_t*>(name.data()), name.size());
    w.key("media_type");
    w.value(unsigned{header[kMediaTypeOffset]});
    w.key("media");
    if (const char* media = media_name(header[kMediaTypeOffset])) {
      w.value(media);
    } else {
      w.null();
    }
    w.key("write_protected");
    w.value(header[kWriteProtectOffset] != 0);
    w.key("size");
    w.value(static_cast<unsigned long>(image.image_size));
    w.key("mounts");
    w.value(line.counts.mounted);
    w.key("files");
    if (line.counts.mounted) {
      w.value(static_cast<unsigned long>(line.counts.files));
    } else {
      w.null();
    }
    w.key("free_clusters");
    if (line.counts.mounted) {
      w.value(line.counts.free_clusters);
    } else {
      w.null();
    }
  }
  json_problem_texts(w, line.problems);
  w.end_object();
}

}  // namespace

std::vector<uint8_t> formatted_image(MediaType media, const std::string& name) {
  return ImageBuilder(media, name).bytes();
}

namespace {

// Writes `bytes` as the new file `path`; an existing one only with `force`.
// `disk`, the DiskFile the bytes come from, is never the one written: told by
// identity, so another name for it (./d.d88, a link) is refused before its
// lock, which this run holds, is waited for.
int create_file(Host& host, Output& out, const std::string& path, const std::vector<uint8_t>& bytes,
                bool force, const HeldDiskFile* disk = nullptr) {
  if (disk != nullptr && host.same_file(disk->handle(), path)) {
    return fail(out, "%s is the DiskFile itself", path.c_str());
  }
  if (!force && host.exists(path)) {
    return fail(out, "%s exists (use --force to replace it)", path.c_str());
  }
  std::optional<HeldDiskFile> lock;
  if (!hold_if_present(lock, host, out, path)) return kDiskToolFailed;
  return replace_file(host, out, path, bytes, lock);
}

// Appends `image` to the DiskFile `path` and prints its number.
int append_image(Host& host, Output& out, const std::string& path,
                 const std::vector<uint8_t>& image) {
  std::optional<HeldDiskFile> lock;
  std::optional<LoadedFile> f = load(host, out, lock, path);
  if (!f) return kDiskToolFailed;
  if (!f->bytes.empty() && !f->layout.problems.empty()) {
    return fail(out, "%s: image sizes do not add up to the file's length (see vfimg-disk check)",
                path.c_str());
  }
  size_t number = f->layout.images.size() + 1;
  if (number > kMaxImages) {
    return fail(out, "%s already holds %zu images, the most the n: word can select", path.c_str(),
                kMaxImages);
  }
  f->bytes.insert(f->bytes.end(), image.begin(), image.end());
  int status = replace_file(host, out, path, f->bytes, lock);
  if (status == kDiskToolOk) out.outf("%zu\n", number);
  return status;
}

}  // namespace

int disk_new(Host& host, Output& out, const std::string& path, MediaType media,
             const std::string& name, bool force) {
  std::optional<std::string> stored = stored_disk_name(host, out, name);
  if (!stored) return kDiskToolFailed;
  return create_file(host, out, path, formatted_image(media, *stored), force);
}

int disk_add(Host& host, Output& out, const std::string& path, MediaType media,
             const std::string& name) {
  std::optional<std::string> stored = stored_disk_name(host, out, name);
  if (!stored) return kDiskToolFailed;
  return append_image(host, out, path, formatted_image(media, *stored));
}

namespace {

// list of one DiskFile: text lines, or with `json` its member of the
// document's "diskfiles" array.
int list_one(Host& host, Output& out, const std::string& path, JsonWriter* json) {
  if (json != nullptr) {
    json->begin_object();
    json->key("path");
    json->value(path);
  }
  std::optional<ReadingFile> f;
  f.emplace();
  if (!open_for_reading(host, out, path, *f)) f.reset();
  if (json != nullptr) {
    json->key("failed");
    json->value(!f);
    json->key("images");
    json->begin_array();
  }
  if (f && f->layout.images.empty() && json == nullptr) out.outf("no images\n");
  bool read = f.has_value();
  bool all_mount = f && !f->layout.images.empty();
  if (f) {
    // The image counts come from vfimg's own mount code, run quietly on the file.
    MountState m;
    m.host = &host;
    m.out = &null_output();
    m.disk_handle = f->lock->handle();
    std::vector<uint8_t> buf;  // one image at a time
    for (const ImageSpan& image : f->layout.images) {
      std::optional<ImageSpan> inside =
          read_image(host, out, *f, path, image, CheckScope::kSystemTrack, buf);
      if (!inside) {
        read = false;
        break;
      }
      ImageLine line = describe_image(*f, image, *inside, buf, m);
      all_mount &= line_mounts(line);
      if (json != nullptr) {
        json_image_line(*json, line);
      } else {
        print_image_line(out, line, name_form(host));
      }
    }
  }
  if (json != nullptr) {
    json->end_array();
    json->end_object();
  }
  if (!read) return kDiskToolFailed;
  return all_mount ? kDiskToolOk : kDiskToolProblems;
}

// check of one DiskFile, as list_one.
int check_one(Host& host, Output& out, const std::string& path, JsonWriter* json) {
  std::optional<ReadingFile> f;
  f.emplace();
  if (!open_for_reading(host, out, path, *f)) f.reset();
  // JSON names are UTF-8 whatever the locale: made from the stored bytes.
  NameText form = json != nullptr ? NameText::kBytes : name_form(host);
  std::vector<DiskProblem> file_system, notes;
  bool ok = f && check_file_systems(host, out, path, f->layout, form, file_system, notes);
  // Each image's walk faults, then its structure, then its file system
  // findings, and its notes after them all; `lines` in the order printed.
  std::vector<DiskProblem> problems, lines;
  auto add = [&](const std::vector<DiskProblem>& from, size_t image, bool problem) {
    for (const DiskProblem& p : from) {
      if (p.image != image) continue;
      lines.push_back(p);
      if (problem) problems.push_back(p);
    }
  };
  std::vector<uint8_t> buf;  // one image at a time
  for (size_t i = 0; ok && i < f->layout.images.size(); ++i) {
    const ImageSpan& image = f->layout.images[i];
    add(f->layout.problems, image.number, true);
    std::optional<ImageSpan> inside =
        read_image(host, out, *f, path, image, CheckScope::kWholeImage, buf);
    ok = inside.has_value();
    if (!ok) break;
    add(image_problems(buf, *inside, image, CheckScope::kWholeImage), image.number, true);
    add(file_system, image.number, true);
    add(notes, image.number, false);
  }
  if (ok) add(f->layout.problems, 0, true);
  size_t images = ok ? f->layout.images.size() : 0;
  if (json != nullptr) {
    json->begin_object();
    json->key("path");
    json->value(path);
    json->key("failed");
    json->value(!ok);
    json->key("images");
    json->value(static_cast<unsigned long>(images));
    json_problem_texts(*json, problems);
    json_problem_texts(*json, notes, "notes");
    json->end_object();
  } else if (ok) {
    for (const DiskProblem& p : lines) out.outf("%s\n", format_problem(p).c_str());
    out.outf("%zu %s, ", images, plural(images, "image", "images"));
    if (problems.empty()) {
      out.outf("no problems");
    } else {
      out.outf("%zu %s", problems.size(), plural(problems.size(), "problem", "problems"));
    }
    if (!notes.empty()) out.outf(", %zu %s", notes.size(), plural(notes.size(), "note", "notes"));
    out.outf("\n");
  }
  if (!ok) return kDiskToolFailed;
  return problems.empty() ? kDiskToolOk : kDiskToolProblems;
}

}  // namespace

int disk_list(Host& host, Output& out, const std::string& path) {
  return list_one(host, out, path, nullptr);
}

namespace {

// What a command needs of the image it works on: a header edit its whole
// header, a copy all of its bytes inside the file.
enum class ImageNeed { kWholeHeader, kWholeImage };

// The image `number` selects when it has what the command needs. Prints the
// reason and returns nullptr otherwise.
const ImageSpan* select_usable_image(Output& out, const LoadedFile& f, const std::string& path,
                                     const std::string& number, ImageNeed need) {
  const ImageSpan* image = select_image(out, f, path, number);
  if (image == nullptr) return nullptr;
  if (need == ImageNeed::kWholeHeader ? !image->header_whole : !image->size_sound) {
    fail(out, "image %zu of %s is damaged: %s", image->number, path.c_str(),
         walk_problem(f, image->number).c_str());
    return nullptr;
  }
  return image;
}

}  // namespace

int disk_name(Host& host, Output& out, const std::string& path, const std::string& number,
              const std::string& name) {
  std::optional<std::string> stored = stored_disk_name(host, out, name);
  if (!stored) return kDiskToolFailed;
  std::optional<HeldDiskFile> lock;
  std::optional<LoadedFile> f = load(host, out, lock, path);
  if (!f) return kDiskToolFailed;
  const ImageSpan* image = select_usable_image(out, *f, path, number, ImageNeed::kWholeHeader);
  if (image == nullptr) return kDiskToolFailed;
  uint8_t field[kDiskNameSize] = {};
  std::memcpy(field, stored->data(), stored->size());
  const uint8_t* old_field = &f->bytes[image->offset + kDiskNameOffset];
  if (std::memcmp(field, old_field, kDiskNameSize) == 0) return kDiskToolOk;
  return patch_file(host, out, path, image->offset + kDiskNameOffset, old_field, field,
                    kDiskNameSize);
}

int disk_protect(Host& host, Output& out, const std::string& path, const std::string& number,
                 bool on) {
  std::optional<HeldDiskFile> lock;
  std::optional<LoadedFile> f = load(host, out, lock, path);
  if (!f) return kDiskToolFailed;
  const ImageSpan* image = select_usable_image(out, *f, path, number, ImageNeed::kWholeHeader);
  if (image == nullptr) return kDiskToolFailed;
  uint8_t value = on ? kWriteProtectOn : 0x00;
  const uint8_t* old_value = &f->bytes[image->offset + kWriteProtectOffset];
  if (*old_value == value) return kDiskToolOk;
  return patch_file(host, out, path, image->offset + kWriteProtectOffset, old_value, &value, 1);
}

int disk_extract(Host& host, Output& out, const std::string& path, const std::string& number,
                 const std::string& target, bool force) {
  std::optional<HeldDiskFile> lock;
  std::optional<LoadedFile> f = load(host, out, lock, path);
  if (!f) return kDiskToolFailed;
  const ImageSpan* image = select_usable_image(out, *f, path, number, ImageNeed::kWholeImage);
  if (image == nullptr) return kDiskToolFailed;
  auto begin = f->bytes.begin() + static_cast<std::ptrdiff_t>(image->offset);
  return create_file(host, out, target, std::vector<uint8_t>(begin, begin + image->image_size),
                     force, &*lock);
}

int disk_remove(Host& host, Output& out, const std::string& path, const std::string& number) {
  std::optional<HeldDiskFile> lock;
  std::optional<LoadedFile> f = load(host, out, lock, path);
  if (!f) return kDiskToolFailed;
  const ImageSpan* image = select_image(out, *f, path, number);
  if (image == nullptr) return kDiskToolFailed;
  if (f->layout.images.size() == 1) {
    return fail(out, "image 1 is the only image of %s (delete the file instead)", path.c_str());
  }
  // A damaged last image (cut header or size past the end) takes the rest of the file.
  size_t end = image->header_whole ? image->offset + image->present : f->bytes.size();
  f->bytes.erase(f->bytes.begin() + static_cast<std::ptrdiff_t>(image->offset),
                 f->bytes.begin() + static_cast<std::ptrdiff_t>(end));
  return replace_file(host, out, path, f->bytes, lock);
}

namespace {

// Whether the names `a` and `b` reach one file, told by identity, not by
// spelling (./d.d88, a link or a hard link is d.d88).
bool same_file_names(Host& host, const std::string& a, const std::string& b) {
  if (a == b) return true;
  FileHandle h = host.open(a, OpenMode::kRead);
  if (h == kNoFile) return false;
  bool same = host.same_file(h, b);
  host.close(h);
  return same;
}

// Reads the sector dump `raw`, refusing a size that is not a dump of `media`
// (when given) or of any media type, and returns the media it is a dump of.
std::optional<MediaType> read_dump(Host& host, Output& out, const std::string& raw,
                                   std::optional<MediaType> media, std::vector<uint8_t>& dump) {
  bool ok = read_whole_file(host, out, raw, dump, [&](long long length) {
    if (media) {
      if (static_cast<size_t>(length) == dump_size(*media)) return true;
      fail(out, "%s holds %lld bytes; a %s sector dump holds %zu", raw.c_str(), length,
           media_name(static_cast<uint8_t>(*media)), dump_size(*media));
      return false;
    }
    if (media_of_dump_size(static_cast<size_t>(length))) return true;
    fail(out, "%s holds %lld bytes; a sector dump holds %zu (2D), %zu (2DD) or %zu (2HD)",
         raw.c_str(), length, dump_size(MediaType::k2D), dump_size(MediaType::k2DD),
         dump_size(MediaType::k2HD));
    return false;
  });
  if (!ok) return std::nullopt;
  return media ? media : media_of_dump_size(dump.size());
}

std::string sector_name(SectorAddress a) {
  char text[32];
  std::snprintf(text, sizeof text, "H:%d C:%2d R:%2d", a.head, a.cylinder, a.record);
  return text;
}

void report_filled(Output& out, const FilledSector& s, uint8_t fill) {
  std::string why;
  switch (s.lookup.found) {
    case SectorFound::kNoTrack:
      why = "lies on a missing track";
      break;
    case SectorFound::kWrongSize:
      why = "has " + std::to_string(s.lookup.data_size) + " data bytes, not 256";
      break;
    case SectorFound::kCutOff:
      why = "is cut off at the end of its track";
      break;
    case SectorFound::kNoRecord:
    case SectorFound::kFound:
      why = "is missing";
      break;
  }
  out.errf("vfimg-disk: sector %s %s; dumped as 256 bytes of 0x%02X\n",
           sector_name(s.address).c_str(), why.c_str(), fill);
}

// Whether the FAT of the dump reserves the FAT and directory track, as every
// N88-DiskBASIC disk's does; a blank formatted disk's (all 0xE5) does not.
bool dump_holds_file_system(MediaType media, const std::vector<uint8_t>& dump) {
  const DiskGeometry& g = *geometry_for_media(static_cast<uint8_t>(media));
  auto sector_at = [&](SectorAddress a) {
    size_t track = size_t{a.cylinder} * (g.max_head + 1u) + a.head;
    return &dump[(track * g.sectors_per_track + a.record - 1u) * kSectorSize];
  };
  const uint8_t* fat = sector_at(g.fat_start);
  for (unsigned r = 1; r <= g.sectors_per_track; ++r) {
    SectorAddress a{g.fat_start.head, g.fat_start.cylinder, static_cast<uint8_t>(r)};
    if (fat[sector_to_cluster(g, a)] != kFatReserved) return false;
  }
  return true;
}

}  // namespace

int disk_import(Host& host, Output& out, const std::string& path, const std::string& raw,
                std::optional<MediaType> media, const std::string& name, bool append, bool force) {
  std::optional<std::string> stored = stored_disk_name(host, out, name);
  if (!stored) return kDiskToolFailed;
  if (same_file_names(host, raw, path)) {
    return fail(out, "%s is both the DiskFile and the dump", path.c_str());
  }
  std::vector<uint8_t> dump;
  std::optional<MediaType> dump_media = read_dump(host, out, raw, media, dump);
  if (!dump_media) return kDiskToolFailed;
  std::vector<uint8_t> image = image_from_dump(*dump_media, *stored, dump);
  int status =
      append ? append_image(host, out, path, image) : create_file(host, out, path, image, force);
  if (status != kDiskToolOk || dump_holds_file_system(*dump_media, dump)) return status;
  out.errf(
      "vfimg-disk: warning: the FAT of %s does not reserve its FAT and directory track, "
      "so it holds no N88-DiskBASIC file system; the image is written, but vfimg "
      "cannot store files on it (vfimg-disk new makes a blank formatted disk)\n",
      raw.c_str());
  return kDiskToolProblems;
}

int disk_export(Host& host, Output& out, const std::string& path, const std::string& number,
                const std::string& raw, uint8_t fill, bool force) {
  std::optional<HeldDiskFile> lock;
  std::optional<LoadedFile> f = load(host, out, lock, path);
  if (!f) return kDiskToolFailed;
  const ImageSpan* image = select_usable_image(out, *f, path, number, ImageNeed::kWholeImage);
  if (image == nullptr) return kDiskToolFailed;
  uint8_t media = f->bytes[image->offset + kMediaTypeOffset];
  const DiskGeometry* g = geometry_for_media(media);
  if (g == nullptr) {
    return fail(out, "image %zu of %s has the unknown media type 0x%02X", image->number,
                path.c_str(), media);
  }
  ImageDump dump = dump_image(f->bytes, *image, *g, fill);
  int status = create_file(host, out, raw, dump.bytes, force, &*lock);
  if (status != kDiskToolOk) return status;
  for (const FilledSector& s : dump.filled) report_filled(out, s, fill);
  return dump.filled.empty() ? kDiskToolOk : kDiskToolProblems;
}

int disk_check(Host& host, Output& out, const std::string& path) {
  return check_one(host, out, path, nullptr);
}

namespace {

// The words after a command word split into its arguments and the switches
// the command takes (--force, --append, --fill XX); false when --fill has no
// value.
struct ToolWords {
  std::vector<std::string> a;
  bool force = false;
  bool append = false;
  std::optional<std::string> fill;
};

bool split_tool_words(const std::string& command, const std::vector<std::string>& words,
                      ToolWords& w) {
  bool takes_force =
      command == "new" || command == "extract" || command == "import" || command == "export";
  for (size_t i = 0; i < words.size(); ++i) {
    if (takes_force && words[i] == "--force") {
      w.force = true;
    } else if (command == "import" && words[i] == "--append") {
      w.append = true;
    } else if (command == "export" && words[i] == "--fill") {
      if (i + 1 == words.size()) return false;
      w.fill = words[++i];
    } else {
      w.a.push_back(words[i]);
    }
  }
  return true;
}

int new_or_add(Host& host, Output& out, const std::string& command,
               const std::vector<std::string>& words) {
  ToolWords w;
  split_tool_words(command, words, w);
  size_t n = w.a.size();
  if (n < 2 || n > 3) return usage_of(out, command);
  std::optional<MediaType> media = parse_media(w.a[1]);
  if (!media) return fail(out, "unknown media type '%s' (2D, 2DD or 2HD)", w.a[1].c_str());
  std::string name = n == 3 ? w.a[2] : "";
  return command == "new" ? disk_new(host, out, w.a[0], *media, name, w.force)
                          : disk_add(host, out, w.a[0], *media, name);
}

int run_new(Host& host, Output& out, const std::vector<std::string>& words) {
  return new_or_add(host, out, "new", words);
}

int run_add(Host& host, Output& out, const std::vector<std::string>& words) {
  return new_or_add(host, out, "add", words);
}

// list and check: with --json one document {"diskfiles": [...]} for all the
// files, the status the worst of them as without it.
int list_or_check(Host& host, Output& out, const std::string& command,
                  const std::vector<std::string>& words,
                  int (*one)(Host&, Output&, const std::string&, JsonWriter*)) {
  std::vector<std::string> files;
  bool json = false;
  for (const std::string& w : words) {
    if (w == "--json") {
      json = true;
    } else {
      files.push_back(w);
    }
  }
  if (files.empty()) return usage_of(out, command);
  if (!json) {
    return for_each_file(host, out, files, one == list_one ? disk_list : disk_check);
  }
  JsonWriter w;
  w.begin_object();
  w.key("diskfiles");
  w.begin_array();
  int worst = kDiskToolOk;
  for (const std::string& file : files) worst = std::max(worst, one(host, out, file, &w));
  w.end_array();
  w.end_object();
  out.out(w.text());
  return worst;
}

int run_list(Host& host, Output& out, const std::vector<std::string>& words) {
  return list_or_check(host, out, "list", words, list_one);
}

int run_check(Host& host, Output& out, const std::vector<std::string>& words) {
  return list_or_check(host, out, "check", words, check_one);
}

int run_name(Host& host, Output& out, const std::vector<std::string>& words) {
  if (words.size() != 3) return usage_of(out, "name");
  return disk_name(host, out, words[0], words[1], words[2]);
}

int run_protect(Host& host, Output& out, const std::vector<std::string>& words) {
  if (words.size() != 3 || (words[2] != "on" && words[2] != "off")) {
    return usage_of(out, "protect");
  }
  return disk_protect(host, out, words[0], words[1], words[2] == "on");
}

int run_extract(Host& host, Output& out, const std::vector<std::string>& words) {
  ToolWords w;
  split_tool_words("extract", words, w);
  if (w.a.size() != 3) return usage_of(out, "extract");
  return disk_extract(host, out, w.a[0], w.a[1], w.a[2], w.force);
}

int run_remove(Host& host, Output& out, const std::vector<std::string>& words) {
  if (words.size() != 2) return usage_of(out, "remove");
  return disk_remove(host, out, words[0], words[1]);
}

int run_import(Host& host, Output& out, const std::vector<std::string>& words) {
  ToolWords w;
  split_tool_words("import", words, w);
  size_t n = w.a.size();
  if (n < 2 || n > 4 || (w.append && w.force)) return usage_of(out, "import");
  // A third word is the media type when it names one, otherwise the disk name.
  std::optional<MediaType> media = n >= 3 ? parse_media(w.a[2]) : std::nullopt;
  if (n == 4 && !media) {
    return fail(out, "unknown media type '%s' (2D, 2DD or 2HD)", w.a[2].c_str());
  }
  std::string name = n == 4 ? w.a[3] : (n == 3 && !media ? w.a[2] : "");
  return disk_import(host, out, w.a[0], w.a[1], media, name, w.append, w.force);
}

int run_export(Host& host, Output& out, const std::vector<std::string>& words) {
  ToolWords w;
  if (!split_tool_words("export", words, w) || w.a.size() != 3) return usage_of(out, "export");
  std::optional<uint8_t> fill = w.fill ? parse_fill(*w.fill) : kDefaultFill;
  if (!fill) return fail(out, "'%s' is not a fill byte (one or two hex digits)", w.fill->c_str());
  return disk_export(host, out, w.a[0], w.a[1], w.a[2], *fill, w.force);
}

}  // namespace

int run_disk_tool(Host& host, Output& out, const std::vector<std::string>& args) {
  if (args.empty()) {
    out.err(usage_text());
    return kDiskToolFailed;
  }
  const std::string& command = args[0];
  if (command == "--help" || command == "-h") {
    out.out(usage_text());
    return kDiskToolOk;
  }
  if (command == "help") return show_help(out, args);
  if (command == "--version") {
    out.outf("vfimg-disk %s\n", VFIMG_VERSION);
    return kDiskToolOk;
  }
  const CommandHelp* c = find_help(command);
  if (c == nullptr) return unknown_command(out, command);
  return c->run(host, out, std::vector<std::string>(args.begin() + 1, args.end()));
}

}  // namespace vfimg
