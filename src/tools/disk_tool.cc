#include "tools/disk_tool.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <optional>

#include "diskfile/diskfile_lock.h"
#include "diskfile/image_builder.h"
#include "diskfile/mount.h"
#include "fs/directory.h"
#include "fs/fat.h"
#include "tools/disk_check.h"

namespace vfimg {
namespace {

// A DiskFile is at most 256 images of a 2HD disk's size; anything much larger
// is not one.
constexpr long long kMaxDiskFileBytes = 512ll << 20;

// One command of the usage: its words, what it does, and an example.
struct CommandHelp {
  const char* syntax;
  const char* summary;
  const char* example;
};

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
  for (const CommandHelp& c : kCommands) std::fprintf(to, "  %-38s %s\n", c.syntax, c.summary);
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

const char* media_name(uint8_t media) {
  switch (media) {
    case static_cast<uint8_t>(MediaType::k2D):
      return "2D";
    case static_cast<uint8_t>(MediaType::k2DD):
      return "2DD";
    case static_cast<uint8_t>(MediaType::k2HD):
      return "2HD";
    default:
      return nullptr;
  }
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

bool name_fits(const std::string& name) {
  if (name.size() <= kMaxDiskNameLength) return true;
  fail("disk name '%s' is longer than %zu characters", name.c_str(), kMaxDiskNameLength);
  return false;
}

// The DiskFile's lock, taken before its first byte is read and held until the
// command is done (so a replaced file is renamed into place before another
// run may read it). The handle is open for reading.
class HeldDiskFile {
 public:
  HeldDiskFile(Host& host, const std::string& path)
      : host_(host), file_(open_locked(host, path, OpenMode::kRead, "vfimg-disk")) {}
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
bool hold_if_present(std::optional<HeldDiskFile>& lock, Host& host, const std::string& path) {
  if (!host.exists(path)) return true;
  lock.emplace(host, path);
  return lock->held() || lock->open_failed();
}

// Reads the whole locked file, just opened; prints the reason and returns
// false on failure.
bool read_whole_file(Host& host, const HeldDiskFile& file, const std::string& path,
                     std::vector<uint8_t>& bytes) {
  FileHandle h = file.handle();
  long long length = host.length(h);
  bool ok = length >= 0 && length <= kMaxDiskFileBytes;
  if (ok) {
    bytes.assign(static_cast<size_t>(length), 0);
    for (size_t done = 0; ok && done < bytes.size();) {
      long got = host.read(h, bytes.data() + done, bytes.size() - done);
      ok = got > 0;
      if (ok) done += static_cast<size_t>(got);
    }
  }
  if (!ok && length > kMaxDiskFileBytes) {
    fail("%s is too large to be a DiskFile (%lld bytes)", path.c_str(), length);
  } else if (!ok) {
    fail("cannot read %s", path.c_str());
  }
  return ok;
}

bool write_all(Host& host, FileHandle h, const uint8_t* data, size_t size) {
  for (size_t done = 0; done < size;) {
    long put = host.write(h, data + done, size - done);
    if (put <= 0) return false;
    done += static_cast<size_t>(put);
  }
  return true;
}

// Writes `bytes` to PATH.tmp and renames it over `path`. On failure the
// temporary file is removed and `path` is as it was. `lock` holds the lock of
// the file replaced, if there is one, across the rename, so that a run
// waiting for it finds the new file in place. A host that cannot replace an
// open file (Windows) refuses; the lock is then let go and the rename tried
// once more, which that host refuses again while another run has the file
// open, so no run's changes are lost either way.
int replace_file(Host& host, const std::string& path, const std::vector<uint8_t>& bytes,
                 std::optional<HeldDiskFile>& lock) {
  std::string temp = path + ".tmp";
  if (host.exists(temp)) return fail("%s is in the way (remove it first)", temp.c_str());
  FileHandle h = host.open(temp, OpenMode::kCreateWrite);
  if (h == kNoFile) return fail("cannot create %s", temp.c_str());
  bool written = write_all(host, h, bytes.data(), bytes.size()) && host.sync(h);
  bool closed = host.close(h);
  if (!written || !closed) {
    host.remove(temp);
    return fail("cannot write %s", temp.c_str());
  }
  bool renamed = host.rename(temp, path);
  if (!renamed && lock && lock->held()) {
    lock.reset();
    renamed = host.rename(temp, path);
  }
  if (!renamed) {
    host.remove(temp);
    return fail("cannot rename %s to %s", temp.c_str(), path.c_str());
  }
  return kDiskToolOk;
}

// Overwrites `size` bytes at `offset` of the existing file with one write and
// makes them durable. When the write or the sync fails, the old bytes are put
// back, so a failure leaves the file as it was.
int patch_file(Host& host, const std::string& path, size_t offset, const uint8_t* old_bytes,
               const uint8_t* new_bytes, size_t size) {
  FileHandle h = host.open(path, OpenMode::kReadWrite);
  if (h == kNoFile) return fail("cannot open %s for writing", path.c_str());
  uint32_t at = static_cast<uint32_t>(offset);
  bool ok =
      host.seek(h, at) && host.write(h, new_bytes, size) == static_cast<long>(size) && host.sync(h);
  if (!ok && host.seek(h, at)) write_all(host, h, old_bytes, size);
  // Once synced the change is made; a failing close cannot undo it.
  host.close(h);
  return ok ? kDiskToolOk : fail("cannot write %s", path.c_str());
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
    if (file->open_failed()) fail("cannot open %s", path.c_str());
    return std::nullopt;
  }
  LoadedFile f;
  if (!read_whole_file(host, *file, path, f.bytes)) return std::nullopt;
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

int disk_new(Host& host, const std::string& path, MediaType media, const std::string& name,
             bool force) {
  if (!name_fits(name)) return kDiskToolFailed;
  if (!force && host.exists(path)) {
    return fail("%s exists (use --force to replace it)", path.c_str());
  }
  std::optional<HeldDiskFile> lock;
  if (!hold_if_present(lock, host, path)) return kDiskToolFailed;
  return replace_file(host, path, formatted_image(media, name), lock);
}

int disk_add(Host& host, const std::string& path, MediaType media, const std::string& name) {
  if (!name_fits(name)) return kDiskToolFailed;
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
  std::vector<uint8_t> image = formatted_image(media, name);
  f->bytes.insert(f->bytes.end(), image.begin(), image.end());
  int status = replace_file(host, path, f->bytes, lock);
  if (status == kDiskToolOk) std::printf("%zu\n", number);
  return status;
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

// The image a header edit works on: selected by its number and with a whole
// header. Prints the reason and returns nullptr otherwise.
const ImageSpan* select_whole_image(const LoadedFile& f, const std::string& path,
                                    const std::string& number) {
  const ImageSpan* image = select_image(f, path, number);
  if (image == nullptr) return nullptr;
  if (!image->header_whole) {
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
  const ImageSpan* image = select_whole_image(*f, path, number);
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
  const ImageSpan* image = select_whole_image(*f, path, number);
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
  const ImageSpan* image = select_image(*f, path, number);
  if (image == nullptr) return kDiskToolFailed;
  if (!image->size_sound) {
    return fail("image %zu of %s is damaged: %s", image->number, path.c_str(),
                walk_problem(*f, image->number).c_str());
  }
  if (out == path) return fail("%s is the DiskFile itself", out.c_str());
  if (!force && host.exists(out)) {
    return fail("%s exists (use --force to replace it)", out.c_str());
  }
  std::optional<HeldDiskFile> out_lock;
  if (!hold_if_present(out_lock, host, out)) return kDiskToolFailed;
  auto begin = f->bytes.begin() + static_cast<std::ptrdiff_t>(image->offset);
  return replace_file(host, out, std::vector<uint8_t>(begin, begin + image->image_size), out_lock);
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

int disk_check(Host& host, const std::string& path) {
  std::optional<HeldDiskFile> lock;
  std::optional<LoadedFile> f = load(host, lock, path);
  if (!f) return kDiskToolFailed;
  std::vector<DiskProblem> problems = check_disk_file(f->bytes);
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
  bool takes_force = command == "new" || command == "extract";
  bool force = false;
  std::vector<std::string> a;  // the arguments after the command word
  for (size_t i = 1; i < args.size(); ++i) {
    if (takes_force && args[i] == "--force") {
      force = true;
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
  return unknown_command(command);
}

}  // namespace vfimg
