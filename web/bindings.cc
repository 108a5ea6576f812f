// The browser page's way into vfimg's core, through Embind. Every call takes
// the DiskFile's bytes as a Uint8Array and, when it changes them, hands the
// new bytes back: the page keeps each version (for undo and download), and
// nothing of a DiskFile stays in the module's memory between calls. Names,
// sizes, attributes, messages, findings and the cluster map all come from the
// core; the page only shows them.
//
// The command handlers (SAVE, BSAVE, CHKDSK, CLEAN), vfimg-disk's image
// commands and the core write their words through a JoinedOutput, so a
// call's message holds results and reasons in the order they were written.
#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "base/numbers.h"
#include "commands/context.h"
#include "commands/file_commands.h"
#include "core/vfimg_core.h"
#include "diskfile/geometry.h"
#include "diskfile/image_walk.h"
#include "fs/chain_check.h"
#include "fs/cluster_map.h"
#include "fs/directory.h"
#include "fs/machine_text.h"
#include "fs/mount.h"
#include "host/host_wrapper.h"
#include "host/memory_host.h"
#include "tools/disk_check.h"
#include "tools/disk_tool.h"
#include "tools/file_system_check.h"
#include "tools/json_writer.h"

namespace vfimg::web {
namespace {

using emscripten::val;

constexpr const char* kDiskPath = "diskfile.d88";
constexpr NameText kForm = NameText::kUtf8Katakana;
// The folder the dropped host files are put in, apart from the DiskFile.
constexpr const char* kDroppedFolder = "dropped/";

// The MemoryHost of a call, seen through a file search that takes no
// pattern: SAVE's argument names a dropped file by its token, and the search
// gives exactly that file, so commas, wildcards and other pattern characters
// in a host file's name are only letters of it.
class DroppedFiles : public HostWrapper {
 public:
  explicit DroppedFiles(MemoryHost& host) : HostWrapper(host), host_(host) {}
  // Puts a dropped file in the host; the word that names it in SAVE's
  // argument.
  std::string drop(const std::string& name, std::vector<uint8_t> data) {
    std::string path = kDroppedFolder + name;
    host_.files[path] = std::move(data);
    std::string token = "#" + std::to_string(tokens_.size());
    tokens_[token] = path;
    return token;
  }
  std::vector<std::string> find_files(const std::string& token) override {
    auto it = tokens_.find(token);
    if (it == tokens_.end()) return {};
    return {it->second};
  }

 private:
  MemoryHost& host_;
  std::map<std::string, std::string> tokens_;
};

std::vector<uint8_t> bytes_of(const val& array) {
  return emscripten::convertJSArrayToNumberVector<uint8_t>(array);
}

val array_of(const std::vector<uint8_t>& bytes) {
  val view(emscripten::typed_memory_view(bytes.size(), bytes.data()));
  return val::global("Uint8Array").new_(view);
}

// One image of a DiskFile held in a MemoryHost, mounted as vfimg mounts it.
// Its messages, those of the handlers and the core's, all go to `out`.
struct Mounted {
  MemoryHost host;
  DroppedFiles dropped{host};
  JoinedOutput out;
  MountState m;
  Context ctx{dropped, m};
  bool ok = false;

  Mounted(std::vector<uint8_t> bytes, int image) {
    host.utf8_names = true;
    host.files[kDiskPath] = std::move(bytes);
    m.host = &host;
    m.out = &out;
    m.disk_path = kDiskPath;
    m.disk_handle = host.open(kDiskPath, OpenMode::kReadWrite);
    m.image_number = static_cast<uint8_t>(image);
    ctx.name_text = kForm;
    ok = image >= 0 && image <= 255 && mount_image(m, m.image_number);
  }
  ~Mounted() {
    if (m.mounted) unmount_image(m);
    host.close(m.disk_handle);
  }
  // Writes back and closes; the DiskFile's bytes afterwards.
  bool finish() {
    bool written = !m.mounted || unmount_image(m);
    return written;
  }
  std::string text() { return out.take(); }
};

val result(bool ok, const std::string& message) {
  val r = val::object();
  r.set("ok", ok);
  r.set("message", message);
  return r;
}

// Runs a command handler with the words given (the first the command word,
// upper case) on image `image`; {ok, message: what it printed, bytes}.
// `prepare` may drop files in the host and add words first.
template <typename Prepare>
val run_handler(const val& bytes, int image, Handler handler, std::vector<std::string> words,
                Prepare prepare) {
  Mounted run(bytes_of(bytes), image);
  prepare(run.dropped, words);
  bool ok = run.ok;
  if (ok) {
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    ok = handler(run.ctx, static_cast<int>(words.size()), argv.data()) != 0;
    if (!run.finish()) ok = false;
  }
  val r = result(ok, run.text());
  r.set("bytes", array_of(run.host.files[kDiskPath]));
  return r;
}

// The images of the DiskFile and, when it is no DiskFile vfimg can follow,
// the structural faults that say why.
val layout(const val& array) {
  std::vector<uint8_t> file = bytes_of(array);
  DiskFileLayout walk = walk_images(file);
  val images = val::array();
  for (const ImageSpan& span : walk.images) {
    val image = val::object();
    image.set("number", static_cast<unsigned>(span.number));
    image.set("size", span.image_size);
    image.set("whole", span.size_sound);
    if (span.header_whole) {
      const uint8_t* header = &file[span.offset];
      const void* zero = std::memchr(header + kDiskNameOffset, 0, kDiskNameSize);
      size_t length = zero ? static_cast<const uint8_t*>(zero) - header : kDiskNameSize;
      image.set("name",
                stored_to_host(std::string_view(
                                   reinterpret_cast<const char*>(header) + kDiskNameOffset, length),
                               kForm));
      const char* media = media_name(header[kMediaTypeOffset]);
      image.set("media", std::string(media ? media : "unknown"));
      image.set("protected", header[kWriteProtectOffset] != 0);
    }
    images.call<void>("push", image);
  }
  val problems = val::array();
  for (const DiskProblem& p : walk.problems) problems.call<void>("push", format_problem(p));
  val r = val::object();
  r.set("images", images);
  r.set("problems", problems);
  return r;
}

// One member of the JSON object being written. A whole listing crosses into
// the page as one JSON text, far quicker than one call per field.
template <typename T>
void field(JsonWriter& j, const char* name, const T& v) {
  j.key(name);
  if constexpr (std::is_same_v<T, bool>) {
    j.value(v);
  } else if constexpr (std::is_integral_v<T>) {
    j.value(static_cast<long long>(v));
  } else {
    j.value(std::string_view(v));
  }
}

const char* use_name(ClusterUse use) {
  switch (use) {
    case ClusterUse::kFree:
      return "free";
    case ClusterUse::kReserved:
      return "reserved";
    case ClusterUse::kFile:
      return "file";
    case ClusterUse::kLost:
      return "lost";
  }
  return "";
}

void map_of(JsonWriter& j, const core::DiskFile& disk) {
  ClusterMap map = disk.cluster_map();
  const DiskGeometry& g = *disk.geometry();
  j.key("map");
  j.begin_object();
  field(j, "perSide", map.clusters_per_side);
  field(j, "sectorsPerCluster", g.sectors_per_cluster);
  field(j, "heads", g.max_head + 1);
  field(j, "cylinders", g.max_cylinder + 1);
  j.key("cells");
  j.begin_array();
  for (const ClusterCell& cell : map.cells) {
    j.begin_object();
    field(j, "use", use_name(cell.use));
    field(j, "head", cell.first.head);
    field(j, "cylinder", cell.first.cylinder);
    field(j, "record", cell.first.record);
    field(j, "slot", cell.slot);
    field(j, "position", cell.position);
    field(j, "lostHead", cell.lost_head);
    j.key("faults");
    j.begin_array();
    for (ChainFault f : cell.faults) j.value(chain_fault_words(f));
    if (cell.self_link) j.value("point to itself");
    if (cell.floating_head) j.value("floating");
    j.end_array();
    j.end_object();
  }
  j.end_array();
  j.end_object();
}

// The findings of vfimg-disk check, each as its line: the DiskFile's
// structural faults, then those in the file systems of its images, then its
// notes (an empty file is sound). A finding in image `image` that the core's
// check ties to a directory slot or a cluster names them.
void findings_of(JsonWriter& j, const std::vector<uint8_t>& file, int image, Mounted& run,
                 const core::DiskFile& disk) {
  std::vector<DiskProblem> problems = check_disk_file(file);
  std::vector<DiskProblem> notes;
  check_file_systems(run.host, run.out, kDiskPath, walk_images(file), kForm, problems, notes);
  std::vector<core::Finding> ties = disk.check();
  std::vector<bool> used(ties.size());
  j.key("findings");
  j.begin_array();
  auto line = [&](const DiskProblem& p, bool note) {
    int slot = -1;
    int cluster = -1;
    for (size_t t = 0; !note && p.image == static_cast<size_t>(image) && t < ties.size(); ++t) {
      if (used[t] || ties[t].offset != p.offset) continue;
      used[t] = true;
      const ChainProblem& c = ties[t].problem;
      if (ties[t].slot) slot = static_cast<int>(*ties[t].slot);
      cluster = c.kind == ChainProblem::Kind::kFileFault ? c.from : c.cluster;
      break;
    }
    j.begin_object();
    field(j, "text", format_problem(p));
    field(j, "image", p.image);
    field(j, "slot", slot);
    field(j, "cluster", cluster);
    field(j, "note", note);
    j.end_object();
  };
  for (const DiskProblem& p : problems) line(p, false);
  for (const DiskProblem& p : notes) line(p, true);
  j.end_array();
}

void entry_of(JsonWriter& j, const core::Entry& e, const uint8_t* raw) {
  j.begin_object();
  field(j, "slot", e.slot);
  field(j, "name", dir_name_text(raw, kForm));
  field(j, "hostName", e.host_name);
  field(j, "deleted", e.deleted);
  field(j, "attribute", e.attribute);
  field(j, "letters", attribute_letters(e.attribute));
  field(j, "mark", dir_name_text(raw, NameText::kBytes).substr(6, 1));
  field(j, "start", e.start_cluster);
  field(j, "clusters", e.clusters);
  field(j, "sectors", e.sectors);
  field(j, "bytes", e.byte_length);
  field(j, "binary", e.has_binary_header);
  if (e.has_binary_header) {
    field(j, "loadAddress", e.binary_header.start);
    field(j, "binaryLength", e.binary_header.size);
  }
  j.end_object();
}

// Everything the page shows of image `image`, as JSON: the volume, the
// entries, what FILES prints, the check's findings and the cluster map; or
// {ok: false, message} when the image does not mount.
std::string listing(const val& array, int image) {
  std::vector<uint8_t> file = bytes_of(array);
  Mounted run(file, image);
  JsonWriter j;
  j.begin_object();
  if (!run.ok) {
    field(j, "ok", false);
    field(j, "message", run.text());
    j.end_object();
    return j.text();
  }
  std::unique_ptr<core::DiskFile> disk = core::DiskFile::from_bytes(file, run.out);
  disk->set_name_text(kForm);
  disk->mount(static_cast<uint8_t>(image));
  core::Volume volume = disk->volume();
  field(j, "ok", true);
  field(j, "message", "");
  j.key("volume");
  j.begin_object();
  field(j, "label", stored_to_host(volume.label, kForm));
  field(j, "media", media_name(volume.media_type));
  field(j, "protected", volume.write_protected);
  field(j, "free", volume.free_clusters);
  field(j, "last", volume.last_cluster);
  if (std::optional<uint8_t> attribute = disk->volume_attribute()) {
    field(j, "attribute", *attribute);
    field(j, "letters", attribute_letters(*attribute));
  }
  j.end_object();
  j.key("entries");
  j.begin_array();
  for (const core::Entry& e : disk->entries()) {
    entry_of(j, e, &run.m.directory_buffer[e.slot * kDirEntrySize]);
  }
  j.end_array();
  char files_word[] = "FILES";
  char* files_argv[] = {files_word, nullptr};
  files_command(run.ctx, 1, files_argv);
  field(j, "files", run.text());
  findings_of(j, file, image, run, *disk);
  map_of(j, *disk);
  j.end_object();
  return j.text();
}

const char* read_message(ExtractResult r) {
  switch (r) {
    case ExtractResult::kDone:
      return "";
    case ExtractResult::kNotBinary:
      return "Not binaly file";
    case ExtractResult::kReadProtected:
      return "Read protected";
    case ExtractResult::kOverrun:
      return "Disk overrun";
    case ExtractResult::kReadError:
      return "Diskfile read error";
    case ExtractResult::kOutputError:
      return "Datafile output error";
    case ExtractResult::kLooped:
      return "Link looped at crustor";
  }
  return "";
}

// The bytes of the file in `slot` as LOAD ("load") or BLOAD ("bload") give them.
val take(const val& array, int image, int slot, const std::string& mode) {
  JoinedOutput out;
  std::unique_ptr<core::DiskFile> disk = core::DiskFile::from_bytes(bytes_of(array), out);
  if (disk->mount(static_cast<uint8_t>(image)) != core::MountResult::kOk) {
    return result(false, out.take());
  }
  core::ReadResult read =
      disk->read(static_cast<size_t>(slot),
                 mode == "bload" ? core::ReadMode::kBinary : core::ReadMode::kSectors);
  std::string message = read_message(read.result);
  if (read.result == ExtractResult::kLooped) message += " " + std::to_string(read.detail.looped_at);
  val r = result(read.result == ExtractResult::kDone, message);
  r.set("data", array_of(read.bytes));
  return r;
}

// The packed name SAVE gives a host file, as the listing shows it.
std::string packed_name(const std::string& host_name) {
  PackedName name = core::pack(host_name, kForm);
  return stored_to_host(std::string_view(reinterpret_cast<const char*>(name.data()), name.size()),
                        kForm);
}

// Stores host files as one SAVE or BSAVE command: each of `files` is
// {name, data, mode}; mode is the text after the comma of the argument. Each
// file is stored under its own name, whatever characters it holds.
val store(const val& array, int image, const val& files, bool binary) {
  std::vector<std::string> words{binary ? "BSAVE" : "SAVE"};
  return run_handler(array, image, save_files, words,
                     [&](DroppedFiles& dropped, std::vector<std::string>& argv_words) {
                       unsigned n = files["length"].as<unsigned>();
                       for (unsigned i = 0; i < n; ++i) {
                         std::string token = dropped.drop(files[i]["name"].as<std::string>(),
                                                          bytes_of(files[i]["data"]));
                         std::string mode = files[i]["mode"].as<std::string>();
                         argv_words.push_back(mode.empty() ? token : token + "," + mode);
                       }
                     });
}

const char* edit_message(core::EditResult r) {
  switch (r) {
    case core::EditResult::kOk:
      return "";
    case core::EditResult::kNoEntry:
      return "File not found";
    case core::EditResult::kWriteProtected:
      return "Write protected";
    case core::EditResult::kExists:
      return "File already exists";
    case core::EditResult::kBadName:
      return "Bad file name";
    case core::EditResult::kNotMounted:
      return "Diskimage not mounted";
    case core::EditResult::kReadError:
      return "Diskfile read error";
    case core::EditResult::kWriteError:
      return "Diskfile write error";
  }
  return "";
}

// Runs one edit of the core's DiskFile on image `image` and writes it back;
// the message is what was printed, then the refusal's words.
template <typename Edit>
val edit(const val& array, int image, Edit change) {
  JoinedOutput out;
  std::unique_ptr<core::DiskFile> disk = core::DiskFile::from_bytes(bytes_of(array), out);
  disk->set_name_text(kForm);
  if (disk->mount(static_cast<uint8_t>(image)) != core::MountResult::kOk) {
    return result(false, out.take());
  }
  core::EditResult done = change(*disk, out);
  bool ok = done == core::EditResult::kOk && disk->write_back();
  val r = result(ok, out.take() + edit_message(done));
  if (ok) r.set("bytes", array_of(disk->bytes()));
  return r;
}

// CHKDSK on image `image`; the message is its report.
val repair(const val& array, int image) {
  return edit(array, image, [](core::DiskFile& d, Output& out) {
    d.repair(out);
    return core::EditResult::kOk;
  });
}

// CLEAN with the fill byte typed (two hexadecimal digits; 0xFF when empty);
// the message is what it prints, its failures included.
val clean(const val& array, int image, const std::string& fill) {
  return edit(array, image, [&](core::DiskFile& d, Output& out) {
    uint8_t byte = fill.empty() ? 0xFF : parse_hex2(fill.c_str());
    d.clean(byte, out);
    return core::EditResult::kOk;
  });
}

val remove_file(const val& array, int image, int slot) {
  return edit(array, image,
              [&](core::DiskFile& d, Output&) { return d.remove(static_cast<size_t>(slot)); });
}

val rename_file(const val& array, int image, int slot, const std::string& name) {
  return edit(array, image, [&](core::DiskFile& d, Output&) {
    return d.rename(static_cast<size_t>(slot), core::pack(name, kForm));
  });
}

val set_attribute(const val& array, int image, int slot, int attribute) {
  return edit(array, image, [&](core::DiskFile& d, Output&) {
    return d.set_attribute(static_cast<size_t>(slot), static_cast<uint8_t>(attribute));
  });
}

val set_volume_attribute(const val& array, int image, int attribute) {
  return edit(array, image, [&](core::DiskFile& d, Output&) {
    return d.set_volume_attribute(static_cast<uint8_t>(attribute));
  });
}

// The attribute bits that have a letter, each with it: D (A when clear), R,
// E, P and B.
val attribute_bits() {
  val list = val::array();
  for (int i = 0; i < 8; ++i) {
    uint8_t bit = static_cast<uint8_t>(0x80 >> i);
    char letter = attribute_letters(bit)[i];
    if (letter == '1') continue;
    val b = val::object();
    b.set("bit", bit);
    b.set("letter", std::string(1, letter));
    list.call<void>("push", b);
  }
  return list;
}

std::optional<MediaType> media_of(const std::string& word) {
  for (MediaType m : {MediaType::k2D, MediaType::k2DD, MediaType::k2HD}) {
    if (word == media_name(static_cast<uint8_t>(m))) return m;
  }
  return std::nullopt;
}

// A new DiskFile of one formatted, empty image.
val new_diskfile(const std::string& media, const std::string& name, bool protect) {
  std::optional<MediaType> type = media_of(media);
  if (!type) return result(false, "unknown media " + media);
  std::vector<uint8_t> bytes = formatted_image(*type, host_to_stored(name, kForm));
  if (protect) bytes[kWriteProtectOffset] = kWriteProtectOn;
  val r = result(true, "");
  r.set("bytes", array_of(bytes));
  return r;
}

// Runs a vfimg-disk command on the DiskFile; {ok, message, bytes}.
template <typename Command>
val run_disk_command(const val& array, Command command) {
  MemoryHost host;
  JoinedOutput out;
  host.files[kDiskPath] = bytes_of(array);
  bool ok = command(host, out) == kDiskToolOk;
  val r = result(ok, out.take());
  r.set("bytes", array_of(host.files[kDiskPath]));
  return r;
}

val add_image(const val& array, const std::string& media, const std::string& name, bool protect) {
  std::optional<MediaType> type = media_of(media);
  if (!type) return result(false, "unknown media " + media);
  return run_disk_command(array, [&](MemoryHost& host, Output& out) {
    int status = disk_add(host, out, kDiskPath, *type, host_to_stored(name, kForm));
    if (status != kDiskToolOk || !protect) return status;
    size_t count = walk_images(host.files[kDiskPath]).images.size();
    return disk_protect(host, out, kDiskPath, std::to_string(count), true);
  });
}

val remove_image(const val& array, int image) {
  return run_disk_command(array, [&](MemoryHost& host, Output& out) {
    return disk_remove(host, out, kDiskPath, std::to_string(image));
  });
}

val set_image_name(const val& array, int image, const std::string& name) {
  return run_disk_command(array, [&](MemoryHost& host, Output& out) {
    return disk_name(host, out, kDiskPath, std::to_string(image), host_to_stored(name, kForm));
  });
}

val set_image_protect(const val& array, int image, bool on) {
  return run_disk_command(array, [&](MemoryHost& host, Output& out) {
    return disk_protect(host, out, kDiskPath, std::to_string(image), on);
  });
}

// A text file's bytes as the browser's text, as vfimg-disk get --text gives
// it (fs/machine_text.h), with each line ended by `line_end`.
std::string as_text(const val& array, const std::string& line_end) {
  std::vector<uint8_t> bytes = bytes_of(array);
  std::string text = machine_text_to_host(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), kForm);
  if (line_end == "\n") return text;
  std::string ended;
  for (char ch : text) {
    if (ch == '\n') {
      ended += line_end;
    } else {
      ended += ch;
    }
  }
  return ended;
}

}  // namespace

EMSCRIPTEN_BINDINGS(vfimg) {
  emscripten::function("layout", &layout);
  emscripten::function("listing", &listing);
  emscripten::function("take", &take);
  emscripten::function("packedName", &packed_name);
  emscripten::function("store", &store);
  emscripten::function("repair", &repair);
  emscripten::function("clean", &clean);
  emscripten::function("removeFile", &remove_file);
  emscripten::function("renameFile", &rename_file);
  emscripten::function("setAttribute", &set_attribute);
  emscripten::function("setVolumeAttribute", &set_volume_attribute);
  emscripten::function("attributeBits", &attribute_bits);
  emscripten::function("newDiskFile", &new_diskfile);
  emscripten::function("addImage", &add_image);
  emscripten::function("removeImage", &remove_image);
  emscripten::function("setImageName", &set_image_name);
  emscripten::function("setImageProtect", &set_image_protect);
  emscripten::function("asText", &as_text);
}

}  // namespace vfimg::web
