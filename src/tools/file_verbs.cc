/*
 * Carries out the file verbs of vfimg-disk: listing, extracting, storing, deleting, renaming,
 * changing attributes and drawing the cluster map of one image. A verb splits its words, checks
 * what it can before the DiskFile is opened, then mounts one image through open_image and picks
 * live entries by pattern. The editing verbs work on the mounted image and call write_back once,
 * after their last edit. Where a verb takes several names, a name that matches nothing is kept in
 * the exit status while the others are still handled.
 */
#include "tools/file_verbs.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "base/numbers.h"
#include "core/vfimg_core.h"
#include "diskfile/geometry.h"
#include "fs/directory.h"
#include "fs/fat.h"
#include "fs/machine_text.h"
#include "host/host_output.h"
#include "tools/disk_tool.h"
#include "tools/file_system_check.h"
#include "tools/json_writer.h"

namespace vfimg {
namespace {

using core::DiskFile;
using core::Entry;

// Prints one line on the reason stream and returns kDiskToolFailed, so a caller can return the
// call itself or keep its result as the status and go on. vsnprintf cuts a text longer than 1023
// bytes. The attribute lets the compiler check the arguments against the format; 2 and 3 are the
// positions of the format and of the first argument.
__attribute__((format(printf, 2, 3))) int fail(Output& out, const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  out.errf("vfimg-disk: %s\n", text);
  return kDiskToolFailed;
}

int usage(Output& out, const char* syntax) {
  out.errf("usage: vfimg-disk %s\n", syntax);
  return kDiskToolFailed;
}

// ---- words and options ------------------------------------------------------

// The words of a verb split into its options and the rest. A word "-" is a
// plain word (standard output, for -o).
struct Words {
  // Kept in the order given, because the verbs read FILE, N and the names by position.
  std::vector<std::string> plain;
  std::set<std::string> flags;
  std::map<std::string, std::string> values;
  bool has(const std::string& flag) const { return flags.count(flag) == 1; }
  // Null when the option was not given, so a caller can use the result both as the test and as the
  // value. The pointer leads into `values` and is good only as long as this Words is.
  const std::string* value(const std::string& option) const {
    auto it = values.find(option);
    return it == values.end() ? nullptr : &it->second;
  }
};

// False for an option the verb does not take and for one whose value is missing.
bool split_words(const std::vector<std::string>& words, const std::set<std::string>& flags,
                 const std::set<std::string>& valued, Words& split) {
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    // An empty word is plain too; the verbs refuse it later where it makes no sense, for example
    // as an image number.
    if (w.size() < 2 || w[0] != '-') {
      split.plain.push_back(w);
    } else if (flags.count(w) == 1) {
      split.flags.insert(w);
    } else if (valued.count(w) == 1 && i + 1 < words.size()) {
      // The next word is the value whatever it looks like: "-o -" gives "-", and "-o --force"
      // gives "--force" as the value and sets no flag. An option given twice keeps its last value.
      split.values[w] = words[++i];
    } else {
      return false;
    }
  }
  return true;
}

// Names typed, matched and printed must all go through this same form, or a name shown by ls would
// not match when it is typed back.
NameText text_form(Host& host) {
  return host.names_are_utf8() ? NameText::kUtf8Katakana : NameText::kBytes;
}

std::optional<uint8_t> parse_image_number(const std::string& word) {
  // At most three digits get through, so stoul can neither throw nor overflow. A word that is not
  // a number becomes 0 and is refused together with "0" and "000", while "007" counts as 7.
  bool digits = !word.empty() && word.size() <= 3 &&
                word.find_first_not_of("0123456789") == std::string::npos;
  unsigned n = digits ? static_cast<unsigned>(std::stoul(word)) : 0;
  if (n == 0 || n > kMaxImages) return std::nullopt;
  return static_cast<uint8_t>(n);  // 256 is the 8-bit 0, as the n: word counts
}

// A hex start address: 1 to 4 digits, "&H" or "0x" in front allowed.
std::optional<uint16_t> parse_address(std::string word) {
  // The size test leaves a bare "&H" or "0x" as it is; it is then refused in the loop for its
  // character that is no hex digit.
  if (word.size() > 2 && (word.compare(0, 2, "&H") == 0 || word.compare(0, 2, "&h") == 0 ||
                          word.compare(0, 2, "0x") == 0 || word.compare(0, 2, "0X") == 0)) {
    word = word.substr(2);
  }
  // Four digits keep the value within 0xFFFF, so the cast at the end loses nothing: "&HC000" is
  // cut to "C000" and gives 49152.
  if (word.empty() || word.size() > 4) return std::nullopt;
  unsigned value = 0;
  for (char ch : word) {
    // hex_digit_value answers more than 0x0F for a character that is no hex digit.
    uint8_t digit = hex_digit_value(ch);
    if (digit > 0x0F) return std::nullopt;
    value = value * 16 + digit;
  }
  return static_cast<uint16_t>(value);
}

// Expects an upper-case letter and gives 0 for one it does not know, which both parsers take as a
// refusal. D and A share a bit because they are its two states; turning the sense round for A is
// left to the callers.
uint8_t letter_bit(char letter) {
  switch (letter) {
    case 'D':
    case 'A':
      return kAttrDBit;
    case 'R':
      return kAttrReadOnly;
    case 'E':
      return kAttrReadProtect;
    case 'P':
      return kAttrWriteProtect;
    case 'B':
      return kAttrBinary;
    default:
      return 0;
  }
}

// Changes a to z only and does not look at the locale; std::toupper does, and is undefined for a
// negative char.
char upper(char ch) { return ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch; }

// How attr's mode changes an attribute byte: (old & keep) | set.
struct AttributeChange {
  // A bit in `keep` alone stays as it was, a bit in neither is cleared, and a bit in `set` ends up
  // 1 whatever `keep` says. The starting values leave the attribute unchanged.
  uint8_t keep = 0xFF;
  uint8_t set = 0x00;
  uint8_t apply(uint8_t old) const { return static_cast<uint8_t>((old & keep) | set); }
};

// put's --attr: letters as SAVE's mode reads them (D, R, E, P, B set their
// bit, A clears D's), in either case.
std::optional<uint8_t> parse_attr_letters(const std::string& word) {
  // The letters act from left to right on a byte that starts at 0, so the later of D and A wins:
  // "DA" leaves the bit clear, "AD" sets it. An empty word gives 0.
  uint8_t attribute = 0;
  for (char ch : word) {
    char letter = upper(ch);
    uint8_t bit = letter_bit(letter);
    if (bit == 0) return std::nullopt;
    attribute = letter == 'A' ? static_cast<uint8_t>(attribute & ~bit) : attribute | bit;
  }
  return attribute;
}

// attr's mode: + and - followed by letters (A being D inverted), or exactly
// two hex digits for the whole byte.
std::optional<AttributeChange> parse_mode(const std::string& word) {
  AttributeChange change;
  if (word.empty()) return std::nullopt;
  // Without a sign in front the old byte must have no influence: "24" gives keep 0x00 and set
  // 0x24, so apply returns 0x24 for every file.
  if (word[0] != '+' && word[0] != '-') {
    if (word.size() != 2 || hex_digit_value(word[0]) > 0x0F || hex_digit_value(word[1]) > 0x0F) {
      return std::nullopt;
    }
    change.keep = 0x00;
    change.set = parse_hex2(word.c_str());
    return change;
  }
  // A sign holds until the next one: in "+RE-P" both R and E are set and P is cleared.
  bool adding = true;
  bool any = false;
  for (char ch : word) {
    if (ch == '+' || ch == '-') {
      adding = ch == '+';
      continue;
    }
    char letter = upper(ch);
    uint8_t bit = letter_bit(letter);
    if (bit == 0) return std::nullopt;
    any = true;
    // A stands for D switched off, so "+A" clears the D bit and "-A" sets it.
    bool setting = letter == 'A' ? !adding : adding;
    // Both masks change for the bit, so the last mention of it decides. For "+R-R" the second
    // letter must take R out of `set` as well as out of `keep`; left in `set`, it would still be 1
    // after apply.
    if (setting) {
      change.set |= bit;
      change.keep |= bit;
    } else {
      change.set &= static_cast<uint8_t>(~bit);
      change.keep &= static_cast<uint8_t>(~bit);
    }
  }
  // Signs without a letter, such as "+" or "+-", ask for no change and are refused.
  if (!any) return std::nullopt;
  return change;
}

// The stored name of `text` when it has the 6.3 form: 1 to 6 name characters
// and, after one dot, up to 3 extension characters, counted as stored bytes
// (a katakana character is one), with no wildcard, dot or control byte inside
// the parts.
std::optional<PackedName> stored_name(const std::string& text, NameText form) {
  std::string stored = host_to_stored(text, form);
  // Only the first dot splits. Without one, substr takes the whole text as the name and the
  // extension stays empty. "A.B.C" becomes "A" and "B.C", and the dot left in the second part is
  // refused below.
  size_t dot = stored.find('.');
  std::string name = stored.substr(0, dot);
  std::string extension = dot == std::string::npos ? "" : stored.substr(dot + 1);
  // "A." passes with an empty extension, but ".BAS" is refused for its empty name.
  if (name.empty() || name.size() > kEntryNameSize || extension.size() > kEntryExtensionSize) {
    return std::nullopt;
  }
  for (char ch : name + extension) {
    // Where char is signed, a stored byte of 0x80 or more would be negative and fall under the
    // test for control bytes; as uint8_t it passes.
    uint8_t b = static_cast<uint8_t>(ch);
    if (ch == '*' || ch == '?' || ch == '.' || b < 0x20 || b == 0x7F) return std::nullopt;
  }
  return pack_name(stored.c_str());
}

// The last part of a host path: what follows its last '/', '\' or ':'.
std::string base_name(const std::string& path) {
  // "C:\WORK\A.BAS" gives "A.BAS". A path that ends in a separator gives an empty string, which
  // stored_name then refuses.
  size_t cut = path.find_last_of("/\\:");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// ---- the opened image ---------------------------------------------------------

// A DiskFile with image N mounted. The mount's own messages (vfimg's words)
// are kept in `quiet`; the verbs say what failed in their own.
struct OpenImage {
  // Handed to DiskFile::open and declared before `disk`: members are destroyed in reverse order,
  // so it is still there while the DiskFile is being destroyed.
  StringOutput quiet;
  std::unique_ptr<DiskFile> disk;
  std::string path;
  // 1 to 256 once open_image has read the number word, 0 before that.
  unsigned number = 0;
};

// Opens `path` (read-only unless `writable`) and mounts image `number_word`;
// false after printing why not.
bool open_image(Host& host, Output& out, const std::string& path, const std::string& number_word,
                bool writable, OpenImage& image) {
  std::optional<uint8_t> number = parse_image_number(number_word);
  if (!number) {
    fail(out, "'%s' is not an image number", number_word.c_str());
    return false;
  }
  image.path = path;
  // The 8-bit 0 becomes 256 again for the messages and for the comparison with the count; mount is
  // still given the 8-bit number.
  image.number = *number == 0 ? 256u : *number;
  core::OpenResult result;
  image.disk = DiskFile::open(host, path, writable, image.quiet, result, "vfimg-disk");
  if (!image.disk) {
    if (result == core::OpenResult::kOpenFailed) {
      std::string reason = host.last_error();
      fail(out, "cannot open %s: %s", path.c_str(),
           reason.empty() ? "not a file that can be read" : reason.c_str());
    }
    return false;
  }
  image.disk->set_name_text(text_form(host));
  size_t count = image.disk->images().size();
  // Tested before the mount, so that a number past the last image gets its own message and is not
  // reported as an image that does not mount.
  if (image.number > count) {
    fail(out, "%s has no image %u (it holds %zu %s)", path.c_str(), image.number, count,
         count == 1 ? "image" : "images");
    return false;
  }
  if (image.disk->mount(*number) != core::MountResult::kOk) {
    fail(out, "image %u of %s does not mount (see vfimg-disk check)", image.number, path.c_str());
    return false;
  }
  // The flag belongs to the mounted volume, so it can be read only after the mount. This one test
  // serves all the editing verbs; ls, get and map pass `writable` as false and can read a
  // protected image.
  if (writable && image.disk->volume().write_protected) {
    fail(out, "image %u of %s is write-protected (vfimg-disk protect %s %u off)", image.number,
         path.c_str(), path.c_str(), image.number);
    return false;
  }
  return true;
}

// False means that the reason is already printed and the verb has only to return kDiskToolFailed.
bool write_back(Output& out, OpenImage& image) {
  if (image.disk->write_back()) return true;
  fail(out, "cannot write image %u of %s back", image.number, image.path.c_str());
  return false;
}

// The live entries matching `pattern` as typed, in directory order.
std::vector<Entry> live_matches(const OpenImage& image, const std::vector<Entry>& entries,
                                const std::string& pattern, NameText form) {
  std::vector<Entry> found;
  // `entries` must be the image's full list, deleted entries included, because the slots that find
  // returns are used as indexes into it. The result holds copies, so a verb can edit the image
  // while it walks through them.
  for (size_t slot : image.disk->find(core::pack(pattern, form))) {
    if (slot < entries.size() && !entries[slot].deleted) found.push_back(entries[slot]);
  }
  return found;
}

int no_match(Output& out, const OpenImage& image, const std::string& pattern) {
  return fail(out, "no file matches %s in image %u", pattern.c_str(), image.number);
}

// The entry's host name for messages (NAME.EXT in the host's form).
const std::string& shown(const Entry& e) { return e.host_name; }

// The entry's name as a UTF-8 string whatever the locale, and its 9 bytes.
void json_name(JsonWriter& w, const PackedName& packed) {
  w.key("name");
  w.value(machine_bytes_to_utf8(unpack_name(packed.data())));
  w.key("name_hex");
  w.hex(packed.data(), packed.size());
}

// Reads geometry() without a test, so it is for use after open_image has mounted an image.
unsigned bytes_per_cluster(const DiskFile& disk) {
  return disk.geometry()->sectors_per_cluster * static_cast<unsigned>(kSectorSize);
}

// ---- ls -------------------------------------------------------------------------

void ls_json(Output& out, const OpenImage& image, const std::vector<Entry>& files) {
  core::Volume v = image.disk->volume();
  JsonWriter w;
  w.begin_object();
  w.key("file");
  w.value(image.path);
  w.key("image");
  w.value(image.number);
  w.key("disk_name");
  w.value(machine_bytes_to_utf8(v.label));
  w.key("disk_name_hex");
  // The label is given in hex besides the text, so a reader can have its exact bytes.
  w.hex(reinterpret_cast<const uint8_t*>(v.label.data()), v.label.size());
  w.key("media");
  w.value(media_name(v.media_type));
  w.key("write_protected");
  w.value(v.write_protected);
  w.key("files");
  w.begin_array();
  for (const Entry& e : files) {
    w.begin_object();
    json_name(w, e.packed);
    w.key("attribute");
    // The braces accept only a conversion that cannot lose a value; a field changed to a wider
    // type would fail to compile here and not be cut.
    w.value(unsigned{e.attribute});
    w.key("attributes");
    w.value(attribute_letters(e.attribute));
    w.key("start_cluster");
    w.value(unsigned{e.start_cluster});
    w.key("clusters");
    w.value(e.clusters);
    w.key("sectors");
    w.value(e.sectors);
    w.key("bytes");
    w.value(static_cast<unsigned long>(e.byte_length));
    w.key("load_address");
    // Both keys are written for every file, with null where there is no binary header, so a reader
    // need not test whether they are present.
    if (e.has_binary_header) {
      w.value(unsigned{e.binary_header.start});
    } else {
      w.null();
    }
    w.key("length");
    if (e.has_binary_header) {
      w.value(unsigned{e.binary_header.size});
    } else {
      w.null();
    }
    w.end_object();
  }
  w.end_array();
  w.key("free_clusters");
  w.value(v.free_clusters);
  w.key("free_bytes");
  // The count is widened before the multiplication, so the product is worked out in unsigned long
  // and not in unsigned.
  w.value(static_cast<unsigned long>(v.free_clusters) * bytes_per_cluster(*image.disk));
  w.end_object();
  out.out(w.text());
}

void ls_text(Output& out, const OpenImage& image, const std::vector<Entry>& files, NameText form) {
  core::Volume v = image.disk->volume();
  out.outf("image %u of %s: \"%s\" %s, %s\n", image.number, image.path.c_str(),
           stored_to_host(v.label, form).c_str(), media_name(v.media_type),
           v.write_protected ? "protected" : "writable");
  // An image without files shows no heading, just its first line and the totals.
  if (!files.empty()) {
    out.out("NAME        ATTR      START CLUSTERS SECTORS   BYTES  LOAD  LENGTH\n");
  }
  for (const Entry& e : files) {
    // The widths have to agree with the heading above. The line is left open here because only a
    // file with a binary header gets the two last columns; its end is printed separately.
    out.outf("%s  %s  %5u %8u %7u %7u", stored_to_host(e.listed, form).c_str(),
             attribute_letters(e.attribute).c_str(), unsigned{e.start_cluster}, e.clusters,
             e.sectors, static_cast<unsigned>(e.byte_length));
    if (e.has_binary_header) {
      out.outf("  %04X  %6u", unsigned{e.binary_header.start}, unsigned{e.binary_header.size});
    }
    out.out("\n");
  }
  out.outf("%zu %s, %u free %s (%lu bytes)\n", files.size(), files.size() == 1 ? "file" : "files",
           v.free_clusters, v.free_clusters == 1 ? "cluster" : "clusters",
           static_cast<unsigned long>(v.free_clusters) * bytes_per_cluster(*image.disk));
}

// ---- get ------------------------------------------------------------------------

const char* read_failure(ExtractResult r) {
  // Each text continues a sentence that verb_get begins with the file's name. There is no default
  // case, so a compiler that warns about unhandled enumerators can point out a new ExtractResult.
  switch (r) {
    case ExtractResult::kNotBinary:
      return "is not a binary file";
    case ExtractResult::kReadProtected:
      return "is read-protected";
    case ExtractResult::kOverrun:
      return "runs off the disk";
    case ExtractResult::kReadError:
      return "has a sector that cannot be read";
    case ExtractResult::kOutputError:
      return "could not be kept";
    case ExtractResult::kLooped:
      return "has a chain that comes back to a cluster (see vfimg-disk check)";
    case ExtractResult::kDone:
      break;
  }
  return "";
}

// Writes `data` to the host file `path` by the safe recipe of LOAD: under a
// temporary name, renamed into place when complete. A name taken by anything
// but an ordinary file is refused for names from the image (`from_image`);
// a destination the user named is written in place then (a device, a pipe).
bool write_host_file(Host& host, Output& out, const std::string& path, const std::string& data,
                     bool from_image) {
  HostOutput file(host, out, path);
  HostOutput::Opened opened =
      file.open(from_image ? HostOutput::Other::kRefuse : HostOutput::Other::kWriteInPlace);
  if (opened == HostOutput::Opened::kRefused) {
    fail(out, "%s is not an ordinary file; nothing was written", path.c_str());
    return false;
  }
  if (opened != HostOutput::Opened::kOk) return false;
  // A write may take fewer bytes than it is offered, so the loop goes on from `done`: 300 of 1000
  // bytes taken means that 700 are offered next. A result of 0 has to count as a failure, or the
  // loop would never end. Empty data skips the loop and goes straight to the commit.
  for (size_t done = 0; done < data.size();) {
    long put = host.write(file.handle(), data.data() + done, data.size() - done);
    if (put <= 0) {
      std::string reason = host.last_error();
      fail(out, "cannot write %s: %s", path.c_str(),
           reason.empty() ? "the host moved no byte" : reason.c_str());
      return false;
    }
    done += static_cast<size_t>(put);
  }
  // The returns above leave without this call, so a file written under a temporary name gets its
  // real name only when all of `data` has been taken.
  return file.commit();
}

// ---- put -------------------------------------------------------------------------

bool read_host_file(Host& host, Output& out, const std::string& path, std::string& data) {
  FileHandle h = host.open(path, OpenMode::kRead);
  if (h == kNoFile) {
    fail(out, "cannot open %s: %s", path.c_str(), host.last_error().c_str());
    return false;
  }
  long long length = host.length(h);
  // A negative length is a failure. The upper limit is the largest 32-bit signed value, so the
  // size survives the cast to long below even where long has 32 bits.
  bool ok = length >= 0 && length <= 0x7FFFFFFF;
  if (ok) {
    data.assign(static_cast<size_t>(length), '\0');
    // A short read is a failure, so a caller that gets true has the whole file. An empty file is
    // accepted and leaves `data` empty.
    ok = read_fully(host, h, data.data(), data.size()) == static_cast<long>(data.size());
  }
  // The host's reason is asked for before the file is closed, so that the close cannot put another
  // in its place.
  if (!ok) fail(out, "cannot read %s: %s", path.c_str(), host.last_error().c_str());
  host.close(h);
  return ok;
}

std::string store_failure(StoreResult r, const std::string& name, size_t bytes, unsigned image) {
  char text[256];
  switch (r) {
    case StoreResult::kExists:
      std::snprintf(text, sizeof text, "%s exists in image %u (use --force to replace it)",
                    name.c_str(), image);
      break;
    case StoreResult::kWriteProtected:
      std::snprintf(text, sizeof text, "%s is write-protected in image %u; it stays", name.c_str(),
                    image);
      break;
    case StoreResult::kDirectoryFull:
      std::snprintf(text, sizeof text, "the directory of image %u is full; %s was not stored",
                    image, name.c_str());
      break;
    case StoreResult::kTooLargeBinary:
      std::snprintf(text, sizeof text, "%s holds %zu bytes, more than a binary file can (65535)",
                    name.c_str(), bytes);
      break;
    case StoreResult::kDiskFull:
      std::snprintf(text, sizeof text, "image %u has no room for %s (%zu bytes)", image,
                    name.c_str(), bytes);
      break;
    case StoreResult::kBadName:
      std::snprintf(text, sizeof text,
                    "%s begins with a byte that marks an unused or deleted entry; not stored",
                    name.c_str());
      break;
    // The six results named above are those after which verb_put goes on with its next file; a
    // result that ends up here makes it stop.
    default:
      std::snprintf(text, sizeof text, "%s could not be stored in image %u", name.c_str(), image);
      break;
  }
  return text;
}

// ---- map -------------------------------------------------------------------------

// The letter of the file with index `i` in directory order.
char file_letter(size_t i) {
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // sizeof counts the terminating zero, so 62 letters remain: index 0 is 'A', 26 is 'a', 52 is
  // '0'. From index 62 on the files share '+'.
  return i < sizeof kLetters - 1 ? kLetters[i] : '+';
}

// How a cluster is shown: what the map says it is used for, or the fault the
// check found there.
enum class Look : uint8_t {
  kFree,
  kReserved,
  kFile,
  kLost,
  kCrossLinked,
  kLooped,
  kOffDisk,
  kBadMark,  // a free, reserved or unknown mark on a chain, or an overlong end mark
};

// The largest size_t, far beyond the number of any directory slot.
constexpr size_t kNoOwner = static_cast<size_t>(-1);

struct MapCell {
  Look use = Look::kFree;
  size_t owner = kNoOwner;  // the directory slot of the file whose chain holds it
};

struct MapData {
  // The index is the cluster number. MapView looks cells up by the numbers its grid gives, without
  // a range check, so there must be a cell for every cluster of the geometry.
  std::vector<MapCell> cells;           // clusters 0 to the last
  std::vector<core::Finding> problems;  // check's findings
};

Look look_of_cell(const ClusterCell& cell) {
  // The order of the tests is a ranking: a link to itself first, then the first fault listed, and
  // the use only for a cell without faults. A file's cluster that is also cross-linked is
  // therefore drawn as cross-linked, and a second fault of the same cell is not drawn.
  if (cell.self_link) return Look::kLooped;
  if (!cell.faults.empty()) {
    switch (cell.faults.front()) {
      case ChainFault::kCrossLinked:
        return Look::kCrossLinked;
      case ChainFault::kLooped:
        return Look::kLooped;
      case ChainFault::kDiskOverrun:
        return Look::kOffDisk;
      default:
        return Look::kBadMark;
    }
  }
  switch (cell.use) {
    case ClusterUse::kReserved:
      return Look::kReserved;
    case ClusterUse::kFile:
      return Look::kFile;
    case ClusterUse::kLost:
      return Look::kLost;
    case ClusterUse::kFree:
      break;
  }
  return Look::kFree;
}

MapData map_data(const DiskFile& disk) {
  MapData data;
  for (const ClusterCell& cell : disk.cluster_map().cells) {
    // A negative slot means that no file holds the cluster.
    data.cells.push_back(
        {look_of_cell(cell), cell.slot >= 0 ? static_cast<size_t>(cell.slot) : kNoOwner});
  }
  // The findings come from a call of their own and not from the cells. The exit status of verb_map
  // rests on them, the drawing on the cells.
  data.problems = disk.check();
  return data;
}

struct UseLook {
  Look use;
  char letter;
  const char* word;    // in the legend and in JSON
  const char* colour;  // SVG fill
};

// Rows are found by their `use`, not by position, but the first must stay the free one, since
// look_of falls back on it. A file's cluster normally takes its letter and colour from the file;
// the blank and the empty fill of the file row serve only when its owner is not a live entry.
constexpr UseLook kUseLooks[] = {
    {Look::kFree, '.', "free", "#ffffff"},
    {Look::kReserved, '#', "reserved", "#9e9e9e"},
    {Look::kFile, ' ', "file", ""},
    {Look::kLost, '?', "lost", "#ff9800"},
    {Look::kCrossLinked, 'X', "cross-linked", "#d50000"},
    {Look::kLooped, '@', "looped", "#aa00ff"},
    {Look::kOffDisk, '>', "off the disk", "#6d4c41"},
    {Look::kBadMark, '!', "bad mark", "#ff1744"},
};

const UseLook& look_of(Look use) {
  for (const UseLook& l : kUseLooks) {
    if (l.use == use) return l;
  }
  return kUseLooks[0];
}

// Used in turn by the file's index modulo 8, so the ninth file has the colour of the first; the
// title on each cluster still names its file.
constexpr const char* kFileColours[] = {"#1e88e5", "#43a047", "#fdd835", "#00acc1",
                                        "#8e24aa", "#f4511e", "#3949ab", "#7cb342"};
// The ANSI foreground codes for blue, green, yellow, cyan, magenta and red. With six of them the
// seventh file is blue again, and its letter tells it apart.
constexpr int kTerminalColours[] = {34, 32, 33, 36, 35, 31};

// The grid: rows by cylinder, within a row head 0 then head 1, each side's
// clusters in record order.
struct Grid {
  // A reference, so the geometry of the mounted image must stay in place for as long as the grid
  // is used.
  const DiskGeometry& g;
  // Whole clusters on one side of a cylinder: 16 sectors per track with 8 per cluster would give
  // 2.
  unsigned per_side() const { return g.sectors_per_track / g.sectors_per_cluster; }
  // The geometry holds the highest head and cylinder, counted from 0, so the numbers of heads and
  // cylinders are one more.
  unsigned heads() const { return g.max_head + 1u; }
  unsigned cylinders() const { return g.max_cylinder + 1u; }
  uint8_t cluster(unsigned cylinder, unsigned head, unsigned k) const {
    // Finds the first record of the side's cluster k, counting records from 1: with 8 sectors per
    // cluster, k = 0 starts at record 1 and k = 1 at record 9. sector_to_cluster then turns it
    // into the number, so the grid makes no assumption about how clusters are numbered. The fields
    // go in by position, head before cylinder.
    SectorAddress a{static_cast<uint8_t>(head), static_cast<uint8_t>(cylinder),
                    static_cast<uint8_t>(1 + k * g.sectors_per_cluster)};
    return sector_to_cluster(g, a);
  }
};

struct MapFile {
  // Points into MapView's own `entries_`, so that vector must not change once the view is built.
  const Entry* entry;
  char letter;
  // The file's place among the live entries, from 0; it picks the colour as well as the letter.
  size_t index;
};

// The apostrophe is left alone, so the result fits element text and attributes in double quotes,
// but not attributes in single quotes.
std::string xml_escaped(const std::string& text) {
  std::string out;
  for (char ch : text) {
    switch (ch) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out.push_back(ch);
    }
  }
  return out;
}

// Draws one map as text, SVG or JSON from the same cells and file letters, so the three agree. The
// image and the map are held by reference and must outlive the view. Do not copy a view: the
// pointers in the copy's `files_` would still lead into the entries of the first.
class MapView {
 public:
  MapView(const OpenImage& image, const MapData& map, std::vector<Entry> entries, NameText form)
      : image_(image),
        map_(map),
        entries_(std::move(entries)),
        form_(form),
        grid_{*image.disk->geometry()} {
    for (const Entry& e : entries_) {
      // Taken before the new element is added, and deleted entries add none, so letters are not
      // spent on them: if slots 0 to 4 are deleted, the file in slot 5 is still 'A'.
      size_t index = files_.size();
      if (!e.deleted) files_[e.slot] = {&e, file_letter(index), index};
    }
  }

  void text(Output& out, bool colour) const {
    out.outf("image %u of %s: %s, %zu clusters\n", image_.number, image_.path.c_str(),
             media_name(image_.disk->volume().media_type), map_.cells.size());
    // Six blanks, as wide as the row label "C%2u   " below.
    out.out("      H0");
    for (unsigned h = 1; h < grid_.heads(); ++h) out.outf(" H%u", h);
    out.out("\n");
    for (unsigned c = 0; c < grid_.cylinders(); ++c) {
      out.outf("C%2u   ", c);
      for (unsigned h = 0; h < grid_.heads(); ++h) {
        // Keeps a head three characters wide whether a side has one cluster (one letter, two
        // blanks) or two (two letters, one blank), the same as " H1" in the heading.
        if (h > 0) out.out(grid_.per_side() == 1 ? "  " : " ");
        for (unsigned k = 0; k < grid_.per_side(); ++k) {
          out.out(cell_text(grid_.cluster(c, h, k), colour));
        }
      }
      out.out("\n");
    }
    legend_text(out, colour);
    for (const core::Finding& f : map_.problems) {
      // The fault texts hold names in stored bytes and have to be brought into the host's form
      // like other names.
      out.outf("fault: %s\n", stored_to_host(f.text, form_).c_str());
    }
  }

  std::string svg() const {
    // Squares of 12 on a step of 14 leave 2 between them. With two clusters per side a side is 28
    // wide, and head 1 starts at 40 + 28 + 10 = 78.
    constexpr int kCell = 12, kStep = 14, kLeft = 40, kTop = 30, kGap = 10;
    int side_width = static_cast<int>(grid_.per_side()) * kStep;
    int grid_width = static_cast<int>(grid_.heads()) * (side_width + kGap);
    int legend_top = kTop + static_cast<int>(grid_.cylinders()) * kStep + 20;
    // Counts one row more than is drawn, because the file row of kUseLooks is left out of the
    // legend below; the extra 18 stay as space at the bottom.
    int legend_rows = static_cast<int>(files_.size() + std::size(kUseLooks));
    // A narrow grid still gets a width of 320, to leave room for the legend's text.
    int width = std::max(kLeft + grid_width + 20, 320);
    int height = legend_top + legend_rows * 18 + 10;
    std::string s;
    s += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    s += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width) +
         "\" height=\"" + std::to_string(height) +
         "\" font-family=\"monospace\" font-size=\"11\">\n";
    s += "<title>" + xml_escaped(image_.path) + " image " + std::to_string(image_.number) +
         "</title>\n";
    for (unsigned h = 0; h < grid_.heads(); ++h) {
      s += "<text x=\"" + std::to_string(kLeft + static_cast<int>(h) * (side_width + kGap)) +
           "\" y=\"" + std::to_string(kTop - 8) + "\">H" + std::to_string(h) + "</text>\n";
    }
    for (unsigned c = 0; c < grid_.cylinders(); ++c) {
      int y = kTop + static_cast<int>(c) * kStep;
      s += "<text x=\"4\" y=\"" + std::to_string(y + kCell - 2) + "\">C" + std::to_string(c) +
           "</text>\n";
      for (unsigned h = 0; h < grid_.heads(); ++h) {
        for (unsigned k = 0; k < grid_.per_side(); ++k) {
          uint8_t cluster = grid_.cluster(c, h, k);
          int x = kLeft + static_cast<int>(h) * (side_width + kGap) + static_cast<int>(k) * kStep;
          // The number and the title travel with each square: data-cluster for programs, the title
          // as the text a viewer can show when the pointer rests on it.
          s += "<rect class=\"cluster\" data-cluster=\"" + std::to_string(cluster) + "\" x=\"" +
               std::to_string(x) + "\" y=\"" + std::to_string(y) + "\" width=\"" +
               std::to_string(kCell) + "\" height=\"" + std::to_string(kCell) + "\" fill=\"" +
               fill_of(cluster) + "\" stroke=\"#424242\"><title>cluster " +
               std::to_string(cluster) + ": " + xml_escaped(describe(cluster)) +
               "</title></rect>\n";
        }
      }
    }
    int y = legend_top;
    // Holds `s` and `y` by reference and moves `y` down by 18 each time, so the rows appear in the
    // order of the calls.
    auto legend_row = [&](const std::string& fill, const std::string& label) {
      s += "<rect class=\"legend\" x=\"4\" y=\"" + std::to_string(y) + "\" width=\"12\" " +
           "height=\"12\" fill=\"" + fill + "\" stroke=\"#424242\"/><text x=\"22\" y=\"" +
           std::to_string(y + 10) + "\">" + xml_escaped(label) + "</text>\n";
      y += 18;
    };
    for (const auto& [slot, f] : files_) {
      // The same modulo as in fill_of; if the two differed, the legend would show colours the grid
      // does not use for that file.
      legend_row(kFileColours[f.index % std::size(kFileColours)],
                 std::string(1, f.letter) + " " + name_of(*f.entry));
    }
    for (const UseLook& l : kUseLooks) {
      if (l.use != Look::kFile) legend_row(l.colour, l.word);
    }
    s += "</svg>\n";
    return s;
  }

  void json(Output& out) const {
    JsonWriter w;
    w.begin_object();
    w.key("file");
    w.value(image_.path);
    w.key("image");
    w.value(image_.number);
    w.key("media");
    w.value(media_name(image_.disk->volume().media_type));
    w.key("files");
    w.begin_array();
    for (const auto& [slot, f] : files_) {
      w.begin_object();
      w.key("slot");
      w.value(static_cast<unsigned long>(slot));
      json_name(w, f.entry->packed);
      w.key("letter");
      w.value(std::string(1, f.letter));
      w.end_object();
    }
    w.end_array();
    w.key("clusters");
    w.begin_array();
    for (size_t c = 0; c < map_.cells.size(); ++c) {
      const MapCell& cell = map_.cells[c];
      SectorAddress a{};
      // The clusters are listed by number here, so the position is worked out from the number, the
      // reverse of Grid::cluster that the two drawings use.
      cluster_to_sector(grid_.g, static_cast<uint8_t>(c), &a);
      w.begin_object();
      w.key("cluster");
      w.value(static_cast<unsigned long>(c));
      w.key("cylinder");
      w.value(unsigned{a.cylinder});
      w.key("head");
      w.value(unsigned{a.head});
      w.key("record");
      w.value(unsigned{a.record});
      w.key("use");
      w.value(look_of(cell.use).word);
      w.key("slot");
      // The owner is given for a faulty cluster as well when the map knows one, so a reader can
      // join it to the element of "files" with the same slot.
      if (cell.owner != kNoOwner) {
        w.value(static_cast<unsigned long>(cell.owner));
      } else {
        w.null();
      }
      w.end_object();
    }
    w.end_array();
    w.key("faults");
    w.begin_array();
    for (const core::Finding& f : map_.problems) w.value(machine_bytes_to_utf8(f.text));
    w.end_array();
    w.end_object();
    out.out(w.text());
  }

 private:
  std::string name_of(const Entry& e) const { return e.host_name; }

  // Null for a cluster without an owner and for one whose slot is not that of a live entry.
  // kNoOwner needs no test of its own, since it is not a key of `files_`. The pointer stays good
  // because the map does not change after the constructor.
  const MapFile* owner_file(const MapCell& cell) const {
    auto it = files_.find(cell.owner);
    return it == files_.end() ? nullptr : &it->second;
  }

  // Gives one visible character in every case. The escape sequences take up no column, so a
  // coloured grid lines up like a plain one.
  std::string cell_text(uint8_t cluster, bool colour) const {
    const MapCell& cell = map_.cells[cluster];
    const MapFile* f = owner_file(cell);
    // The file's letter is only for a cluster without a fault; a faulty one shows the sign of its
    // fault even when its owner is known.
    if (cell.use == Look::kFile && f != nullptr) {
      std::string letter(1, f->letter);
      if (!colour) return letter;
      int code = kTerminalColours[f->index % std::size(kTerminalColours)];
      return "\x1b[" + std::to_string(code) + "m" + letter + "\x1b[0m";
    }
    std::string letter(1, look_of(cell.use).letter);
    // Lost clusters count as faults here, and so does a file's cluster without a live owner.
    bool fault = cell.use != Look::kFree && cell.use != Look::kReserved;
    if (!colour || !fault) return letter;
    // Bold, reversed red. The reversal sets it apart from the sixth file, whose letter is plain
    // red.
    return "\x1b[1;7;31m" + letter + "\x1b[0m";
  }

  // Must choose between the file and the table by the same test as cell_text, or the SVG and the
  // text would disagree about a cluster.
  std::string fill_of(uint8_t cluster) const {
    const MapCell& cell = map_.cells[cluster];
    const MapFile* f = owner_file(cell);
    if (cell.use == Look::kFile && f != nullptr) {
      return kFileColours[f->index % std::size(kFileColours)];
    }
    return look_of(cell.use).colour;
  }

  // Gives one of three forms: "free" when there is no live owner, "A.BAS" for a file's sound
  // cluster, and "cross-linked (A.BAS)" for a faulty one with an owner.
  std::string describe(uint8_t cluster) const {
    const MapCell& cell = map_.cells[cluster];
    const MapFile* f = owner_file(cell);
    std::string what = look_of(cell.use).word;
    if (f == nullptr) return what;
    return cell.use == Look::kFile ? name_of(*f->entry) : what + " (" + name_of(*f->entry) + ")";
  }

  void legend_text(Output& out, bool colour) const {
    out.out("legend:");
    for (const auto& [slot, f] : files_) {
      // The strings behind both c_str() calls are temporaries that live until the end of the whole
      // statement, so the pointers hold while outf runs. They must not be moved into a variable
      // before the call.
      out.outf(" %s %s",
               colour ? ("\x1b[" +
                         std::to_string(kTerminalColours[f.index % std::size(kTerminalColours)]) +
                         "m" + std::string(1, f.letter) + "\x1b[0m")
                            .c_str()
                      : std::string(1, f.letter).c_str(),
               name_of(*f.entry).c_str());
    }
    for (const UseLook& l : kUseLooks) {
      // The file row is left out because the files have just been listed, each with its own
      // letter.
      if (l.use != Look::kFile) out.outf(" %c %s", l.letter, l.word);
    }
    out.out("\n");
  }

  const OpenImage& image_;
  const MapData& map_;
  std::vector<Entry> entries_;
  NameText form_;
  Grid grid_;
  std::map<size_t, MapFile> files_;  // live entries by slot
};

}  // namespace

int verb_ls(Host& host, Output& out, const std::vector<std::string>& words) {
  constexpr const char* kSyntax = "ls FILE [N] [--json]";
  Words w;
  if (!split_words(words, {"--json"}, {}, w) || w.plain.empty() || w.plain.size() > 2) {
    return usage(out, kSyntax);
  }
  OpenImage image;
  // The first image is taken when N is left out; the other verbs insist on the number.
  if (!open_image(host, out, w.plain[0], w.plain.size() == 2 ? w.plain[1] : "1", false, image)) {
    return kDiskToolFailed;
  }
  std::vector<Entry> files;
  for (const Entry& e : image.disk->entries()) {
    if (!e.deleted) files.push_back(e);
  }
  if (w.has("--json")) {
    ls_json(out, image, files);
  } else {
    ls_text(out, image, files, text_form(host));
  }
  return kDiskToolOk;
}

int verb_get(Host& host, Output& out, const std::vector<std::string>& words) {
  constexpr const char* kSyntax =
      "get FILE N NAME... [-C DIR | -o OUT | -o -] [--binary] [--text] [--force]";
  Words w;
  // -C and -o exclude each other, so further down a directory is only ever put in front of a name
  // from the image.
  if (!split_words(words, {"--binary", "--text", "--force"}, {"-C", "-o"}, w) ||
      w.plain.size() < 3 || (w.value("-C") && w.value("-o"))) {
    return usage(out, kSyntax);
  }
  NameText form = text_form(host);
  OpenImage image;
  if (!open_image(host, out, w.plain[0], w.plain[1], false, image)) return kDiskToolFailed;
  std::vector<Entry> entries = image.disk->entries();
  std::vector<Entry> chosen;
  int status = kDiskToolOk;
  for (size_t i = 2; i < w.plain.size(); ++i) {
    std::vector<Entry> found = live_matches(image, entries, w.plain[i], form);
    // A name without a match marks the status and no more; the files that other names match are
    // still extracted.
    if (found.empty()) status = no_match(out, image, w.plain[i]);
    chosen.insert(chosen.end(), found.begin(), found.end());
  }
  const std::string* to = w.value("-o");
  // All names are resolved before this test, so several files can never be sent to one destination
  // and nothing has been written when it refuses. With no match at all the loop below has nothing
  // to do and the status is returned.
  if (to != nullptr && chosen.size() > 1) {
    return fail(out, "-o takes one file, and the names match %zu", chosen.size());
  }
  core::ReadMode mode = w.has("--binary") ? core::ReadMode::kBinary : core::ReadMode::kSectors;
  for (const Entry& e : chosen) {
    core::ReadResult r = image.disk->read(e.slot, mode);
    if (r.result != ExtractResult::kDone) {
      // The failed file is skipped as a whole: its bytes are not used even if some were read.
      status = fail(out, "%s %s; nothing was written", shown(e).c_str(), read_failure(r.result));
      continue;
    }
    std::string data(r.bytes.begin(), r.bytes.end());
    if (w.has("--text")) data = machine_text_to_host(data, form);
    if (to != nullptr && *to == "-") {
      // Text still waiting in the buffer has to go out before the mode changes. The second flush
      // passes the file's bytes on before anything else is printed.
      out.flush();
      host.set_binary_output();
      out.out(data);
      out.flush();
      continue;
    }
    std::string path = to != nullptr ? *to : e.host_name;
    if (const std::string* dir = w.value("-C")) {
      // A separator is added only where DIR lacks one: "out" gives "out/A.BAS", "out/" gives the
      // same, and an empty DIR leaves the name alone.
      path = *dir + (dir->empty() || dir->back() == '/' || dir->back() == '\\' ? "" : "/") + path;
    }
    // Comes before the --force test and holds with --force too: writing there would replace the
    // very disk that is being read.
    if (image.disk->is_named(path)) {
      status = fail(out, "%s is the DiskFile itself", path.c_str());
      continue;
    }
    if (!w.has("--force") && host.exists(path)) {
      status = fail(out, "%s exists (use --force to replace it)", path.c_str());
      continue;
    }
    // The last argument is true when the name came from the image; then only an ordinary file may
    // be replaced.
    if (!write_host_file(host, out, path, data, to == nullptr)) status = kDiskToolFailed;
  }
  return status;
}

int verb_put(Host& host, Output& out, const std::vector<std::string>& words) {
  constexpr const char* kSyntax =
      "put FILE N HOSTFILE... [--name NAME] [--attr LETTERS] [--binary ADDR] [--text] "
      "[--force]";
  Words w;
  if (!split_words(words, {"--text", "--force"}, {"--name", "--attr", "--binary"}, w) ||
      w.plain.size() < 3) {
    return usage(out, kSyntax);
  }
  NameText form = text_form(host);
  const std::string* name = w.value("--name");
  // FILE and N are the first two plain words, so more than three means more than one host file.
  if (name != nullptr && w.plain.size() > 3) {
    return fail(out, "--name names one stored file, and %zu host files are given",
                w.plain.size() - 2);
  }
  uint8_t attribute = 0;
  if (const std::string* letters = w.value("--attr")) {
    std::optional<uint8_t> parsed = parse_attr_letters(*letters);
    if (!parsed) {
      return fail(out, "'%s' is not attribute letters (A, D, R, E, P, B)", letters->c_str());
    }
    attribute = *parsed;
  }
  // Empty without --binary, which is not the same as an address of 0: "--binary 0" gives a start
  // address that happens to be 0.
  std::optional<uint16_t> start;
  if (const std::string* address = w.value("--binary")) {
    start = parse_address(*address);
    if (!start)
      return fail(out, "'%s' is not a start address (1 to 4 hex digits)", address->c_str());
  }
  // Every stored name is settled before the image is opened.
  std::vector<PackedName> names;
  // The name at index i - 2 belongs to the host file at index i, and the storing loop below relies
  // on that. Each pass must therefore add exactly one name or leave the verb.
  for (size_t i = 2; i < w.plain.size(); ++i) {
    std::string text = name != nullptr ? *name : base_name(w.plain[i]);
    std::optional<PackedName> packed = stored_name(text, form);
    if (!packed && name != nullptr) {
      return fail(out, "'%s' is no stored name (1 to 6 characters, a dot, up to 3)", text.c_str());
    }
    if (!packed) {
      return fail(out,
                  "%s: '%s' does not fit a stored name (1 to 6 characters, a dot, up to 3); "
                  "give one with --name",
                  w.plain[i].c_str(), text.c_str());
    }
    names.push_back(*packed);
  }
  OpenImage image;
  if (!open_image(host, out, w.plain[0], w.plain[1], true, image)) return kDiskToolFailed;
  int status = kDiskToolOk;
  bool stored_any = false;
  for (size_t i = 2; i < w.plain.size(); ++i) {
    const std::string& path = w.plain[i];
    std::string data;
    if (!read_host_file(host, out, path, data)) {
      status = kDiskToolFailed;
      continue;
    }
    if (w.has("--text")) {
      std::string stored;
      // A refused line drops the whole file, so a text is never stored in part. The converted copy
      // replaces `data` only after success.
      if (std::optional<TextRefusal> refusal = host_text_to_machine(data, form, stored)) {
        status = fail(out, "%s line %zu: %s; it was not stored", path.c_str(), refusal->line,
                      refusal->what.c_str());
        continue;
      }
      data = std::move(stored);
    }
    core::StoreArgs args;
    args.name = names[i - 2];
    args.attribute = attribute;
    args.start_address = start;
    args.replace = w.has("--force");
    StoreResult r = image.disk->store(args, std::vector<uint8_t>(data.begin(), data.end()));
    if (r != StoreResult::kOk) {
      std::string shown_name = stored_to_host(unpack_name(args.name.data()), form);
      // The text goes in as an argument of "%s", so a percent sign in a name is not taken for a
      // format.
      status = fail(out, "%s", store_failure(r, shown_name, data.size(), image.number).c_str());
      // These results concern a single file, so the next one gets its turn. Another result ends
      // the loop, but the files stored before it are still written back below.
      if (r == StoreResult::kExists || r == StoreResult::kWriteProtected ||
          r == StoreResult::kTooLargeBinary || r == StoreResult::kDiskFull ||
          r == StoreResult::kDirectoryFull || r == StoreResult::kBadName) {
        continue;
      }
      break;
    }
    stored_any = true;
  }
  // One write for all the files, and none when no file was stored. If it fails, that outweighs the
  // status gathered so far.
  if (stored_any && !write_back(out, image)) return kDiskToolFailed;
  return status;
}

int verb_rm(Host& host, Output& out, const std::vector<std::string>& words) {
  Words w;
  if (!split_words(words, {}, {}, w) || w.plain.size() < 3) return usage(out, "rm FILE N NAME...");
  NameText form = text_form(host);
  OpenImage image;
  if (!open_image(host, out, w.plain[0], w.plain[1], true, image)) return kDiskToolFailed;
  std::vector<Entry> entries = image.disk->entries();
  int status = kDiskToolOk;
  bool changed = false;
  for (size_t i = 2; i < w.plain.size(); ++i) {
    std::vector<Entry> found = live_matches(image, entries, w.plain[i], form);
    if (found.empty()) status = no_match(out, image, w.plain[i]);
    for (const Entry& e : found) {
      core::EditResult r = image.disk->remove(e.slot);
      // A protected file is reported and stays, while the other matches are still removed.
      if (r == core::EditResult::kWriteProtected) {
        status = fail(out, "%s is write-protected; it stays", shown(e).c_str());
      } else if (r == core::EditResult::kOk) {
        changed = true;
      }
    }
  }
  if (changed && !write_back(out, image)) return kDiskToolFailed;
  return status;
}

int verb_mv(Host& host, Output& out, const std::vector<std::string>& words) {
  Words w;
  if (!split_words(words, {}, {}, w) || w.plain.size() != 4) {
    return usage(out, "mv FILE N NAME NEWNAME");
  }
  NameText form = text_form(host);
  // Checked before the DiskFile is opened for writing, so a bad new name costs nothing.
  std::optional<PackedName> new_name = stored_name(w.plain[3], form);
  if (!new_name) {
    return fail(out, "'%s' is no stored name (1 to 6 characters, a dot, up to 3)",
                w.plain[3].c_str());
  }
  OpenImage image;
  if (!open_image(host, out, w.plain[0], w.plain[1], true, image)) return kDiskToolFailed;
  std::vector<Entry> found = live_matches(image, image.disk->entries(), w.plain[2], form);
  if (found.empty()) return no_match(out, image, w.plain[2]);
  // Only the first match in directory order is renamed: with "*.BAS" the later ones keep their
  // names.
  core::EditResult renamed = image.disk->rename(found[0].slot, *new_name);
  if (renamed == core::EditResult::kExists) {
    return fail(out, "%s exists in image %u", w.plain[3].c_str(), image.number);
  }
  if (renamed == core::EditResult::kBadName) {
    return fail(out, "'%s' begins with a byte that marks an unused or deleted entry",
                w.plain[3].c_str());
  }
  return write_back(out, image) ? kDiskToolOk : kDiskToolFailed;
}

int verb_attr(Host& host, Output& out, const std::vector<std::string>& words) {
  Words w;
  // A mode that starts with '-' is a word here, not an option.
  w.plain = words;
  if (w.plain.size() < 4) return usage(out, "attr FILE N MODE NAME...");
  std::optional<AttributeChange> change = parse_mode(w.plain[2]);
  if (!change) {
    return fail(out, "'%s' is no mode (+ or - and letters A D R E P B, or two hex digits)",
                w.plain[2].c_str());
  }
  NameText form = text_form(host);
  OpenImage image;
  if (!open_image(host, out, w.plain[0], w.plain[1], true, image)) return kDiskToolFailed;
  std::vector<Entry> entries = image.disk->entries();
  int status = kDiskToolOk;
  bool changed = false;
  std::vector<size_t> shown_slots;
  for (size_t i = 3; i < w.plain.size(); ++i) {
    std::vector<Entry> found = live_matches(image, entries, w.plain[i], form);
    if (found.empty()) status = no_match(out, image, w.plain[i]);
    for (const Entry& e : found) {
      // The new attribute is worked out from the list read before the loop. A file that two names
      // match gets the same value twice and is also shown twice.
      if (image.disk->set_attribute(e.slot, change->apply(e.attribute)) == core::EditResult::kOk) {
        changed = true;
        shown_slots.push_back(e.slot);
      }
    }
  }
  // Read again because `entries` still holds the old attributes; the saved slots index the new
  // list.
  std::vector<Entry> now = image.disk->entries();
  for (size_t slot : shown_slots) {
    out.outf("%s  %s\n", stored_to_host(now[slot].listed, form).c_str(),
             attribute_letters(now[slot].attribute).c_str());
  }
  if (changed && !write_back(out, image)) return kDiskToolFailed;
  return status;
}

int verb_map(Host& host, Output& out, const std::vector<std::string>& words) {
  Words w;
  if (!split_words(words, {"--json"}, {"--svg"}, w) || w.plain.size() != 2) {
    return usage(out, "map FILE N [--svg OUT] [--json]");
  }
  NameText form = text_form(host);
  OpenImage image;
  if (!open_image(host, out, w.plain[0], w.plain[1], false, image)) return kDiskToolFailed;
  MapData map = map_data(*image.disk);
  MapView view(image, map, image.disk->entries(), form);
  // Faults on the disk change the exit status but do not stop the map from being drawn.
  int status = map.problems.empty() ? kDiskToolOk : kDiskToolProblems;
  if (const std::string* svg = w.value("--svg")) {
    // Without this test the drawing could take the place of the disk it was made from.
    if (image.disk->is_named(*svg)) return fail(out, "%s is the DiskFile itself", svg->c_str());
    if (!write_host_file(host, out, *svg, view.svg(), false)) return kDiskToolFailed;
  }
  if (w.has("--json")) {
    view.json(out);
  } else if (!w.value("--svg")) {
    // Colour is for terminals only, so a pipe or a file receives no escape sequences; NO_COLOR is
    // the usual way for a user to switch it off there too.
    bool colour = host.output_is_terminal() && !host.get_env("NO_COLOR");
    view.text(out, colour);
  }
  return status;
}

}  // namespace vfimg
