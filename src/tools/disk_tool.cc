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
#include "fs/mount.h"
#include "tools/disk_check.h"
#include "tools/file_system_check.h"
#include "tools/raw_dump.h"

namespace vfimg {
namespace {

// A DiskFile is at most 256 images of a 2HD disk's size; anything much larger
// is not one.
constexpr long long kMaxDiskFileBytes = 512ll << 20;

// One command of the usage: its words, what it does, an example, and what
// more its help says (or nullptr).
struct CommandHelp {
  const char* syntax;
  const char* summary;
  const char* example;
  const char* more = nullptr;
};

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

constexpr CommandHelp kCommands[] = {
    {"new FILE 2D|2DD|2HD [NAME] [--force]", "create FILE holding one empty, formatted image",
     "vfimg-disk new work.d88 2D \"WORK DISK\""},
    {"add FILE 2D|2DD|2HD [NAME]", "append an empty, formatted image; print its number",
     "vfimg-disk add work.d88 2HD BACKUP"},
    {"list FILE...", "one line per image", "vfimg-disk list work.d88"},
    {"name FILE N NAME", "set the disk name of image N (at most 16 characters)",
     "vfimg-disk name work.d88 1 GAMES"},
    {"protect FILE N on|off", "set or clear the write protection of image N",
     "vfimg-disk protect work.d88 2 on"},
    {"extract FILE N OUT [--force]", "copy image N into a new DiskFile OUT",
     "vfimg-disk extract work.d88 2 backup.d88"},
    {"remove FILE N", "take image N out of FILE", "vfimg-disk remove work.d88 2"},
    {"check FILE...", "verify the structure of every image", "vfimg-disk check *.d88"},
    {"import FILE RAW [2D|2DD|2HD] [NAME] [--force|--append]",
     "create FILE from the sector dump RAW (--append: add an image)",
     "vfimg-disk import work.d88 work.raw 2D WORK", kDumpHelp},
    {"export FILE N RAW [--force] [--fill XX]", "write image N as the sector dump RAW",
     "vfimg-disk export work.d88 1 work.raw", kDumpHelp},
};

__attribute__((format(printf, 1, 2))) int fail(const char* format, ...) {
  std::fputs("vfimg-disk: ", stderr);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
  return kDiskToolFailed;
}

void print_usage(std::FILE* to) {
  std::fprintf(to, "usage: vfimg-disk COMMAND ARGS...\n");
  constexpr int kColumn = 38;
  for (const CommandHelp& c : kCommands) {
    // A command line too long for the column puts its summary on the next line.
    if (std::strlen(c.syntax) > kColumn) {
      std::fprintf(to, "  %s\n  %-*s %s\n", c.syntax, kColumn, "", c.summary);
    } else {
      std::fprintf(to, "  %-*s %s\n", kColumn, c.syntax, c.summary);
    }
  }
  std::fprintf(to, "\n%s", kDumpHelp);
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

int usage_of(const std::string& command) {
  if (const CommandHelp* c = find_help(command)) {
    std::fprintf(stderr, "usage: vfimg-disk %s\n", c->syntax);
  }
  return kDiskToolFailed;
}

int unknown_command(const std::string& command) {
  return fail("unknown command '%s' (see vfimg-disk --help)", command.c_str());
}

// "help" alone prints the whole usage; "help COMMAND" that command's usage,
// what it does and an example.
int show_help(const std::vector<std::string>& args) {
  if (args.size() == 1) {
    print_usage(stdout);
    return kDiskToolOk;
  }
  if (args.size() > 2) {
    std::fprintf(stderr, "usage: vfimg-disk help [COMMAND]\n");
    return kDiskToolFailed;
  }
  const CommandHelp* c = find_help(args[1]);
  if (c == nullptr) return unknown_command(args[1]);
  std::printf("usage: vfimg-disk %s\n%s\nexample: %s\n", c->syntax, c->summary, c->example);
  if (c->more != nullptr) std::printf("\n%s", c->more);
  return kDiskToolOk;
}

// Runs `command` on each file, as run_disk_tool describes for list and check.
int for_each_file(Host& host, const std::vector<std::string>& files,
                  int (*command)(Host&, const std::string&)) {
  if (files.size() == 1) return command(host, files[0]);
  int worst = kDiskToolOk;
  for (size_t i = 0; i < files.size(); ++i) {
    std::printf("%s%s:\n", i == 0 ? "" : "\n", files[i].c_str());
    // A failure's reason goes to standard error; it must follow its heading.
    std::fflush(stdout);
    worst = std::max(worst, command(host, files[i]));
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

bool name_fits(const std::string& name) {
  if (name.size() <= kMaxDiskNameLength) return true;
  fail("disk name '%s' is longer than %zu characters", name.c_str(), kMaxDiskNameLength);
  return false;
}

// The host's reason for the call that just failed, for the failure line.
std::string why(Host& host) {
  std::string reason = host.last_error();
  return reason.empty() ? "the host moved no byte" : reason;
}

// Why `path` did not open, when it did not.
void report_open_failure(Host& host, const std::string& path) {
  std::string reason = why(host);
  // The host opens no folder, so an existing name that does not open is one
  // of those or a file that may not be read.
  if (host.exists(path)) {
    fail("cannot open %s (not a file that can be read)", path.c_str());
  } else {
    fail("cannot open %s: %s", path.c_str(), reason.c_str());
  }
}

// The DiskFile's lock, taken before its first byte is read and held until the
// command is done (so a replaced file is renamed into place before another
// run may read it). The handle is open for reading.
class HeldDiskFile {
 public:
  HeldDiskFile(Host& host, const std::string& path)
      : host_(host), file_(open_diskfile(host, path, OpenMode::kRead, "vfimg-disk", stdio_)) {}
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
  StdioOutput stdio_;
  LockedFile file_;
};

// Holds the lock of an existing file that a command is about to replace, so
// no run working on it loses its changes to the replacement. A name that
// cannot be opened has nothing to hold. False after printing why the lock
// was not had.
bool hold_if_present(std::optional<HeldDiskFile>& lock, Host& host, const std::string& path) {
  if (!host.exists(path)) return true;
  lock.emplace(host, path);
  return lock->held() || lock->open_failed();
}

// Reads the whole open file `h`, just opened, once `length_fits` accepts its
// length (it prints why not); prints the reason and returns false on any
// failure.
bool read_open_file(Host& host, FileHandle h, const std::string& path, std::vector<uint8_t>& bytes,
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
  if (!ok && (fits || length < 0)) fail("cannot read %s: %s", path.c_str(), reason.c_str());
  return ok;
}

// Opens and reads the whole file, as read_open_file.
bool read_whole_file(Host& host, const std::string& path, std::vector<uint8_t>& bytes,
                     const std::function<bool(long long)>& length_fits) {
  FileHandle h = host.open(path, OpenMode::kRead);
  if (h == kNoFile) {
    report_open_failure(host, path);
    return false;
  }
  bool ok = read_open_file(host, h, path, bytes, length_fits);
  host.close(h);
  return ok;
}

// Reads the locked DiskFile.
bool read_disk_file(Host& host, const HeldDiskFile& file, const std::string& path,
                    std::vector<uint8_t>& bytes) {
  return read_open_file(host, file.handle(), path, bytes, [&](long long length) {
    if (length <= kMaxDiskFileBytes) return true;
    fail("%s is too large to be a DiskFile (%lld bytes)", path.c_str(), length);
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

// Writes `bytes` to PATH.tmp and renames it over `path`, which keeps its
// permission bits when it exists. On failure the temporary file is removed
// and `path` is as it was. `lock` holds the lock of the file replaced, if
// there is one, across the rename, so that a run waiting for it finds the new
// file in place. A host that cannot replace an open file (Windows) refuses;
// the lock is then let go and the rename tried once more, which that host
// refuses again while another run has the file open, so no run's changes are
// lost either way.
int replace_file(Host& host, const std::string& path, const std::vector<uint8_t>& bytes,
                 std::optional<HeldDiskFile>& lock) {
  std::string temp = path + ".tmp";
  if (host.exists(temp)) return fail("%s is in the way (remove it first)", temp.c_str());
  FileHandle h = host.open(temp, OpenMode::kCreateWrite);
  if (h == kNoFile) return fail("cannot create %s: %s", temp.c_str(), why(host).c_str());
  bool written = write_all(host, h, bytes.data(), bytes.size()) && host.sync(h);
  std::string reason = written ? "" : why(host);
  bool closed = host.close(h);
  if (written && !closed) reason = why(host);
  if (!written || !closed) {
    host.remove(temp);
    return fail("cannot write %s: %s", temp.c_str(), reason.c_str());
  }
  if (host.file_kind(path) != FileKind::kNone && !host.copy_permissions(path, temp)) {
    reason = why(host);
    host.remove(temp);
    return fail("cannot give %s the permissions of %s: %s", temp.c_str(), path.c_str(),
                reason.c_str());
  }
  bool renamed = host.rename(temp, path);
  if (!renamed && lock && lock->held()) {
    lock.reset();
    renamed = host.rename(temp, path);
  }
  if (!renamed) {
    reason = why(host);
    host.remove(temp);
    return fail("cannot rename %s to %s: %s", temp.c_str(), path.c_str(), reason.c_str());
  }
  return kDiskToolOk;
}

// Overwrites `size` bytes at `offset` of the existing file with one write and
// makes them durable. When the write or the sync fails, the old bytes are put
// back, so a failure leaves the file as it was.
int patch_file(Host& host, const std::string& path, size_t offset, const uint8_t* old_bytes,
               const uint8_t* new_bytes, size_t size) {
  FileHandle h = host.open(path, OpenMode::kReadWrite);
  if (h == kNoFile) {
    return fail("cannot open %s for writing: %s", path.c_str(), why(host).c_str());
  }
  uint32_t at = static_cast<uint32_t>(offset);
  bool ok =
      host.seek(h, at) && host.write(h, new_bytes, size) == static_cast<long>(size) && host.sync(h);
  std::string reason = ok ? "" : why(host);
  if (!ok && host.seek(h, at)) write_all(host, h, old_bytes, size);
  // Once synced the change is made; a failing close cannot undo it.
  host.close(h);
  return ok ? kDiskToolOk : fail("cannot write %s: %s", path.c_str(), reason.c_str());
}

// A DiskFile read into memory with its images found.
struct LoadedFile {
  std::vector<uint8_t> bytes;
  DiskFileLayout layout;
};

// Reads the DiskFile, holding its lock in `file` from then on.
std::optional<LoadedFile> load(Host& host, std::optional<HeldDiskFile>& file,
                               const std::string& path) {
  file.emplace(host, path);
  if (!file->held()) {
    if (file->open_failed()) report_open_failure(host, path);
    return std::nullopt;
  }
  LoadedFile f;
  if (!read_disk_file(host, *file, path, f.bytes)) return std::nullopt;
  f.layout = walk_images(f.bytes);
  return f;
}

const char* plural(size_t n, const char* one, const char* many) { return n == 1 ? one : many; }

// The image that `word` names, or nullptr after printing why there is none.
const ImageSpan* select_image(const LoadedFile& f, const std::string& path,
                              const std::string& word) {
  bool digits = !word.empty() && word.size() <= 9 &&
                word.find_first_not_of("0123456789") == std::string::npos;
  size_t n = digits ? std::stoul(word) : 0;
  if (n == 0) {
    fail("'%s' is not an image number", word.c_str());
    return nullptr;
  }
  size_t count = f.layout.images.size();
  if (n > count) {
    fail("%s has no image %zu (it holds %zu %s)", path.c_str(), n, count,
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
std::string disk_name_text(const uint8_t* header) {
  std::string name;
  for (size_t i = 0; i < kDiskNameSize && header[i] != 0; ++i) {
    char ch = static_cast<char>(header[i]);
    name += (header[i] < 0x20 || header[i] == 0x7F) ? '?' : ch;
  }
  return name;
}

// Counts files and free clusters the way vfimg sees them, by mounting.
struct MountCounts {
  bool mounted = false;
  size_t files = 0;
  unsigned free_clusters = 0;
};

MountCounts count_by_mounting(MountState& m, size_t number) {
  MountCounts counts;
  if (number > kMaxImages || !mount_image(m, static_cast<uint8_t>(number))) return counts;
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

void print_image_line(const LoadedFile& f, const ImageSpan& image, MountState& m) {
  std::vector<DiskProblem> problems;
  for (const DiskProblem& p : f.layout.problems) {
    if (p.image == image.number) problems.push_back(p);
  }
  std::vector<DiskProblem> inside = check_image(f.bytes, image);
  problems.insert(problems.end(), inside.begin(), inside.end());

  std::printf("%zu: ", image.number);
  if (image.header_whole) {
    const uint8_t* header = &f.bytes[image.offset];
    const char* media = media_name(header[kMediaTypeOffset]);
    std::printf("\"%s\" ", disk_name_text(header).c_str());
    if (media != nullptr) {
      std::printf("%s", media);
    } else {
      std::printf("media 0x%02X", header[kMediaTypeOffset]);
    }
    std::printf(", %s, %u bytes", header[kWriteProtectOffset] != 0 ? "protected" : "writable",
                image.image_size);
    MountCounts counts = count_by_mounting(m, image.number);
    if (counts.mounted) {
      std::printf(", %zu %s, %u free %s", counts.files, plural(counts.files, "file", "files"),
                  counts.free_clusters, plural(counts.free_clusters, "cluster", "clusters"));
    } else if (image.number > kMaxImages) {
      std::printf(", past the %zu images vfimg can select", kMaxImages);
    } else {
      std::printf(", does not mount");
    }
    if (!problems.empty()) std::printf("; ");
  }
  if (!problems.empty()) {
    std::printf("damaged: %s", problems[0].text.c_str());
    if (problems.size() > 1) std::printf(" (and %zu more)", problems.size() - 1);
  }
  std::printf("\n");
}

}  // namespace

std::vector<uint8_t> formatted_image(MediaType media, const std::string& name) {
  return ImageBuilder(media, name).bytes();
}

namespace {

// Writes `bytes` as the new file `path`; an existing one only with `force`.
int create_file(Host& host, const std::string& path, const std::vector<uint8_t>& bytes,
                bool force) {
  if (!force && host.exists(path)) {
    return fail("%s exists (use --force to replace it)", path.c_str());
  }
  std::optional<HeldDiskFile> lock;
  if (!hold_if_present(lock, host, path)) return kDiskToolFailed;
  return replace_file(host, path, bytes, lock);
}

// Appends `image` to the DiskFile `path` and prints its number.
int append_image(Host& host, const std::string& path, const std::vector<uint8_t>& image) {
  std::optional<HeldDiskFile> lock;
  std::optional<LoadedFile> f = load(host, lock, path);
  if (!f) return kDiskToolFailed;
  if (!f->bytes.empty() && !f->layout.problems.empty()) {
    return fail("%s: image sizes do not add up to the file's length (see vfimg-disk check)",
                path.c_str());
  }
  size_t number = f->layout.images.size() + 1;
  if (number > kMaxImages) {
    return fail("%s already holds %zu images, the most the n: word can select", path.c_str(),
                kMaxImages);
  }
  f->bytes.insert(f->bytes.end(), image.begin(), image.end());
  int status = replace_file(host, path, f->bytes, lock);
  if (status == kDiskToolOk) std::printf("%zu\n", number);
  return status;
}

}  // namespace

int disk_new(Host& host, const std::string& path, MediaType media, const std::string& name,
             bool force) {
  if (!name_fits(name)) return kDiskToolFailed;
  return create_file(host, path, formatted_image(media, name), force);
}

int disk_add(Host& host, const std::string& path, MediaType media, const std::string& name) {
  if (!name_fits(name)) return kDiskToolFailed;
  return append_image(host, path, formatted_image(media, name));
}

int disk_list(Host& host, const std::string& path) {
  std::optional<HeldDiskFile> lock;
  std::optional<LoadedFile> f = load(host, lock, path);
  if (!f) return kDiskToolFailed;
  if (f->layout.images.empty()) {
    std::printf("no images\n");
    return kDiskToolOk;
  }
  // The image counts come from vfimg's own mount code, run quietly on the file.
  MountState m;
  m.host = &host;
  m.quiet = true;
  m.disk_handle = lock->handle();
  for (const ImageSpan& image : f->layout.images) print_image_line(*f, image, m);
  return kDiskToolOk;
}

namespace {

// What a command needs of the image it works on: a header edit its whole
// header, a copy all of its bytes inside the file.
enum class ImageNeed { kWholeHeader, kWholeImage };

// The image `number` selects when it has what the command needs. Prints the
// reason and returns nullptr otherwise.
const ImageSpan* select_usable_image(const LoadedFile& f, const std::string& path,
                                     const std::string& number, ImageNeed need) {
  const ImageSpan* image = select_image(f, path, number);
  if (image == nullptr) return nullptr;
  if (need == ImageNeed::kWholeHeader ? !image->header_whole : !image->size_sound) {
    fail("image %zu of %s is damaged: %s", image->number, path.c_str(),
         walk_problem(f, image->number).c_str());
    return nullptr;
  }
  return image;
}

}  // namespace

int disk_name(Host& host, const std::string& path, const std::string& number,
              const std::string& name) {
  if (!name_fits(name)) return kDiskToolFailed;
  std::optional<HeldDiskFile> lock;
  std::optional<LoadedFile> f = load(host, lock, path);
  if (!f) return kDiskToolFailed;
  const ImageSpan* image = select_usable_image(*f, path, number, ImageNeed::kWholeHeader);
  if (image == nullptr) return kDiskToolFailed;
  uint8_t field[kDiskNameSize] = {};
  std::memcpy(field, name.data(), name.size());
  const uint8_t* old_field = &f->bytes[image->offset + kDiskNameOffset];
  if (std::memcmp(field, old_field, kDiskNameSize) == 0) return kDiskToolOk;
  return patch_file(host, path, image->offset + kDiskNameOffset, old_field, field, kDiskNameSize);
}

int disk_protect(Host& host, const std::string& path, const std::string& number, bool on) {
  std::optional<HeldDiskFile> lock;
  std::optional<LoadedFile> f = load(host, lock, path);
  if (!f) return kDiskToolFailed;
  const ImageSpan* image = select_usable_image(*f, path, number, ImageNeed::kWholeHeader);
  if (image == nullptr) return kDiskToolFailed;
  uint8_t value = on ? kWriteProtectOn : 0x00;
  const uint8_t* old_value = &f->bytes[image->offset + kWriteProtectOffset];
  if (*old_value == value) return kDiskToolOk;
  return patch_file(host, path, image->offset + kWriteProtectOffset, old_value, &value, 1);
}

int disk_extract(Host& host, const std::string& path, const std::string& number,
                 const std::string& out, bool force) {
  std::optional<HeldDiskFile> lock;
  std::optional<LoadedFile> f = load(host, lock, path);
  if (!f) return kDiskToolFailed;
  const ImageSpan* image = select_usable_image(*f, path, number, ImageNeed::kWholeImage);
  if (image == nullptr) return kDiskToolFailed;
  if (out == path) return fail("%s is the DiskFile itself", out.c_str());
  auto begin = f->bytes.begin() + static_cast<std::ptrdiff_t>(image->offset);
  return create_file(host, out, std::vector<uint8_t>(begin, begin + image->image_size), force);
}

int disk_remove(Host& host, const std::string& path, const std::string& number) {
  std::optional<HeldDiskFile> lock;
  std::optional<LoadedFile> f = load(host, lock, path);
  if (!f) return kDiskToolFailed;
  const ImageSpan* image = select_image(*f, path, number);
  if (image == nullptr) return kDiskToolFailed;
  if (f->layout.images.size() == 1) {
    return fail("image 1 is the only image of %s (delete the file instead)", path.c_str());
  }
  // A damaged last image (cut header or size past the end) takes the rest of the file.
  size_t end = image->header_whole ? image->offset + image->present : f->bytes.size();
  f->bytes.erase(f->bytes.begin() + static_cast<std::ptrdiff_t>(image->offset),
                 f->bytes.begin() + static_cast<std::ptrdiff_t>(end));
  return replace_file(host, path, f->bytes, lock);
}

namespace {

// Reads the sector dump `raw`, refusing a size that is not a dump of `media`
// (when given) or of any media type, and returns the media it is a dump of.
std::optional<MediaType> read_dump(Host& host, const std::string& raw,
                                   std::optional<MediaType> media, std::vector<uint8_t>& dump) {
  bool ok = read_whole_file(host, raw, dump, [&](long long length) {
    if (media) {
      if (static_cast<size_t>(length) == dump_size(*media)) return true;
      fail("%s holds %lld bytes; a %s sector dump holds %zu", raw.c_str(), length,
           media_name(static_cast<uint8_t>(*media)), dump_size(*media));
      return false;
    }
    if (media_of_dump_size(static_cast<size_t>(length))) return true;
    fail("%s holds %lld bytes; a sector dump holds %zu (2D), %zu (2DD) or %zu (2HD)", raw.c_str(),
         length, dump_size(MediaType::k2D), dump_size(MediaType::k2DD), dump_size(MediaType::k2HD));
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

void report_filled(const FilledSector& s, uint8_t fill) {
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
  std::fprintf(stderr, "vfimg-disk: sector %s %s; dumped as 256 bytes of 0x%02X\n",
               sector_name(s.address).c_str(), why.c_str(), fill);
}

}  // namespace

int disk_import(Host& host, const std::string& path, const std::string& raw,
                std::optional<MediaType> media, const std::string& name, bool append, bool force) {
  if (!name_fits(name)) return kDiskToolFailed;
  if (raw == path) return fail("%s is both the DiskFile and the dump", path.c_str());
  std::vector<uint8_t> dump;
  std::optional<MediaType> dump_media = read_dump(host, raw, media, dump);
  if (!dump_media) return kDiskToolFailed;
  std::vector<uint8_t> image = image_from_dump(*dump_media, name, dump);
  return append ? append_image(host, path, image) : create_file(host, path, image, force);
}

int disk_export(Host& host, const std::string& path, const std::string& number,
                const std::string& raw, uint8_t fill, bool force) {
  std::optional<HeldDiskFile> lock;
  std::optional<LoadedFile> f = load(host, lock, path);
  if (!f) return kDiskToolFailed;
  const ImageSpan* image = select_usable_image(*f, path, number, ImageNeed::kWholeImage);
  if (image == nullptr) return kDiskToolFailed;
  uint8_t media = f->bytes[image->offset + kMediaTypeOffset];
  const DiskGeometry* g = geometry_for_media(media);
  if (g == nullptr) {
    return fail("image %zu of %s has the unknown media type 0x%02X", image->number, path.c_str(),
                media);
  }
  if (raw == path) return fail("%s is the DiskFile itself", raw.c_str());
  ImageDump dump = dump_image(f->bytes, *image, *g, fill);
  int status = create_file(host, raw, dump.bytes, force);
  if (status != kDiskToolOk) return status;
  for (const FilledSector& s : dump.filled) report_filled(s, fill);
  return dump.filled.empty() ? kDiskToolOk : kDiskToolProblems;
}

int disk_check(Host& host, const std::string& path) {
  std::optional<HeldDiskFile> lock;
  std::optional<LoadedFile> f = load(host, lock, path);
  if (!f) return kDiskToolFailed;
  std::vector<DiskProblem> structure = check_disk_file(f->bytes);
  std::vector<DiskProblem> file_system;
  if (!check_file_systems(host, path, f->layout, file_system)) return kDiskToolFailed;
  // Each image's file system findings follow its structure findings.
  std::vector<DiskProblem> problems;
  for (const ImageSpan& image : f->layout.images) {
    for (const std::vector<DiskProblem>* part : {&structure, &file_system}) {
      for (const DiskProblem& p : *part) {
        if (p.image == image.number) problems.push_back(p);
      }
    }
  }
  for (const DiskProblem& p : structure) {
    if (p.image == 0) problems.push_back(p);
  }
  for (const DiskProblem& p : problems) std::printf("%s\n", format_problem(p).c_str());
  size_t images = f->layout.images.size();
  std::printf("%zu %s, ", images, plural(images, "image", "images"));
  if (problems.empty()) {
    std::printf("no problems\n");
    return kDiskToolOk;
  }
  std::printf("%zu %s\n", problems.size(), plural(problems.size(), "problem", "problems"));
  return kDiskToolProblems;
}

int run_disk_tool(Host& host, const std::vector<std::string>& args) {
  if (args.empty()) {
    print_usage(stderr);
    return kDiskToolFailed;
  }
  const std::string& command = args[0];
  if (command == "--help" || command == "-h") {
    print_usage(stdout);
    return kDiskToolOk;
  }
  if (command == "help") return show_help(args);
  if (command == "--version") {
    std::printf("vfimg-disk %s\n", VFIMG_VERSION);
    return kDiskToolOk;
  }
  bool takes_force =
      command == "new" || command == "extract" || command == "import" || command == "export";
  bool force = false;
  bool append = false;
  std::optional<std::string> fill_word;
  std::vector<std::string> a;  // the arguments after the command word
  for (size_t i = 1; i < args.size(); ++i) {
    if (takes_force && args[i] == "--force") {
      force = true;
    } else if (command == "import" && args[i] == "--append") {
      append = true;
    } else if (command == "export" && args[i] == "--fill") {
      if (i + 1 == args.size()) return usage_of(command);
      fill_word = args[++i];
    } else {
      a.push_back(args[i]);
    }
  }
  size_t n = a.size();
  if (command == "new" || command == "add") {
    if (n < 2 || n > 3) return usage_of(command);
    std::optional<MediaType> media = parse_media(a[1]);
    if (!media) return fail("unknown media type '%s' (2D, 2DD or 2HD)", a[1].c_str());
    std::string name = n == 3 ? a[2] : "";
    return command == "new" ? disk_new(host, a[0], *media, name, force)
                            : disk_add(host, a[0], *media, name);
  }
  if (command == "list" || command == "check") {
    if (n == 0) return usage_of(command);
    return for_each_file(host, a, command == "list" ? disk_list : disk_check);
  }
  if (command == "name") {
    if (n != 3) return usage_of(command);
    return disk_name(host, a[0], a[1], a[2]);
  }
  if (command == "protect") {
    if (n != 3 || (a[2] != "on" && a[2] != "off")) return usage_of(command);
    return disk_protect(host, a[0], a[1], a[2] == "on");
  }
  if (command == "extract") {
    if (n != 3) return usage_of(command);
    return disk_extract(host, a[0], a[1], a[2], force);
  }
  if (command == "remove") {
    if (n != 2) return usage_of(command);
    return disk_remove(host, a[0], a[1]);
  }
  if (command == "import") {
    if (n < 2 || n > 4 || (append && force)) return usage_of(command);
    // A third word is the media type when it names one, otherwise the disk name.
    std::optional<MediaType> media = n >= 3 ? parse_media(a[2]) : std::nullopt;
    if (n == 4 && !media) return fail("unknown media type '%s' (2D, 2DD or 2HD)", a[2].c_str());
    std::string name = n == 4 ? a[3] : (n == 3 && !media ? a[2] : "");
    return disk_import(host, a[0], a[1], media, name, append, force);
  }
  if (command == "export") {
    if (n != 3) return usage_of(command);
    std::optional<uint8_t> fill = fill_word ? parse_fill(*fill_word) : kDefaultFill;
    if (!fill) {
      return fail("'%s' is not a fill byte (one or two hex digits)", fill_word->c_str());
    }
    return disk_export(host, a[0], a[1], a[2], *fill, force);
  }
  return unknown_command(command);
}

}  // namespace vfimg
