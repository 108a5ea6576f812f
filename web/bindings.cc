// The browser page's way into vfimg's core, through Embind. Every call takes
// the DiskFile's bytes as a Uint8Array and, when it changes them, hands the
// new bytes back: the page keeps each version (for undo and download), and
// nothing of a DiskFile stays in the module's memory between calls. Names,
// sizes, attributes, messages, findings and the cluster map all come from the
// core; the page only shows them.
//
// The command handlers (SAVE, BSAVE, CHKDSK, CLEAN) and vfimg-disk's image
// commands print their words on the C streams; in the page those are files
// of Emscripten's in-memory file system, read back after each call.
#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "commands/context.h"
#include "commands/file_commands.h"
#include "core/vfimg_core.h"
#include "diskfile/geometry.h"
#include "diskfile/image_walk.h"
#include "fs/chain_check.h"
#include "fs/cluster_map.h"
#include "fs/directory.h"
#include "fs/mount.h"
#include "host/memory_host.h"
#include "maintenance/maintenance.h"
#include "tools/disk_check.h"
#include "tools/disk_tool.h"
#include "tools/file_system_check.h"

namespace vfimg::web {
namespace {

using emscripten::val;

constexpr const char* kDiskPath = "diskfile.d88";
constexpr const char* kOutPath = "/stdout.txt";
constexpr const char* kErrPath = "/stderr.txt";
constexpr NameText kForm = NameText::kUtf8Katakana;

std::vector<uint8_t> bytes_of(const val& array) {
  return emscripten::convertJSArrayToNumberVector<uint8_t>(array);
}

val array_of(const std::vector<uint8_t>& bytes) {
  val view(emscripten::typed_memory_view(bytes.size(), bytes.data()));
  return val::global("Uint8Array").new_(view);
}

std::string take_file(const char* path, std::FILE* stream) {
  std::fflush(stream);
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::freopen(path, "w", stream);
  return text;
}

// What the C streams received since the last call: standard output, then the
// reasons given on standard error.
std::string printed_text() {
  std::string text = take_file(kOutPath, stdout);
  text += take_file(kErrPath, stderr);
  return text;
}

// One image of a DiskFile held in a MemoryHost, mounted as vfimg mounts it.
struct Mounted {
  MemoryHost host;
  StringOutput out;
  MountState m;
  Context ctx{host, m};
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
  std::string text() { return printed_text() + out.out_text + out.err_text; }
};

val result(bool ok, const std::string& message) {
  val r = val::object();
  r.set("ok", ok);
  r.set("message", message);
  return r;
}

// Runs a command handler with the words given (the first the command word,
// upper case) on image `image`; {ok, message: what it printed, bytes}.
val run_handler(const val& bytes, int image, Handler handler, std::vector<std::string> words,
                const std::vector<std::pair<std::string, std::vector<uint8_t>>>& inputs = {}) {
  printed_text();
  Mounted run(bytes_of(bytes), image);
  for (const auto& [name, data] : inputs) run.host.files[name] = data;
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

val map_of(const MountState& m) {
  ClusterMap map = cluster_map(m);
  val cells = val::array();
  for (size_t c = 0; c < map.cells.size(); ++c) {
    const ClusterCell& cell = map.cells[c];
    val v = val::object();
    v.set("use", std::string(use_name(cell.use)));
    v.set("head", cell.first.head);
    v.set("cylinder", cell.first.cylinder);
    v.set("record", cell.first.record);
    v.set("slot", cell.slot);
    v.set("position", cell.position);
    v.set("lostHead", cell.lost_head);
    val faults = val::array();
    for (ChainFault f : cell.faults) faults.call<void>("push", std::string(chain_fault_words(f)));
    if (cell.self_link) faults.call<void>("push", std::string("point to itself"));
    if (cell.floating_head) faults.call<void>("push", std::string("floating"));
    v.set("faults", faults);
    cells.call<void>("push", v);
  }
  val r = val::object();
  r.set("cells", cells);
  r.set("perSide", map.clusters_per_side);
  r.set("sectorsPerCluster", m.geometry->sectors_per_cluster);
  r.set("heads", m.geometry->max_head + 1);
  r.set("cylinders", m.geometry->max_cylinder + 1);
  return r;
}

// The findings of vfimg-disk check for the whole DiskFile, each as its line;
// those of image `image` that the chain walk found also name the directory
// slot and the cluster they concern.
val findings_of(const std::vector<uint8_t>& file, int image, const MountState& m) {
  std::vector<DiskProblem> problems = check_disk_file(file);
  MemoryHost host;
  host.files[kDiskPath] = file;
  check_file_systems(host, kDiskPath, walk_images(file), problems);
  std::vector<ChainProblem> chains = check_chains_read_only(m);
  val list = val::array();
  size_t chain = 0;
  for (const DiskProblem& p : problems) {
    val f = val::object();
    f.set("text", format_problem(p));
    f.set("image", static_cast<unsigned>(p.image));
    f.set("slot", -1);
    f.set("cluster", -1);
    // check_file_systems reports an image's chain findings in the order of
    // check_chains_read_only, after every structural fault.
    bool from_chain = p.image == static_cast<size_t>(image) &&
                      list["length"].as<size_t>() >= problems.size() - chains.size();
    if (from_chain && chain < chains.size()) {
      const ChainProblem& c = chains[chain++];
      if (c.kind == ChainProblem::Kind::kFileFault) {
        f.set("slot", static_cast<unsigned>(c.entry_offset / kDirEntrySize));
        f.set("cluster", c.from >= 0 ? c.from : -1);
      } else {
        f.set("cluster", c.cluster);
      }
    }
    list.call<void>("push", f);
  }
  return list;
}

val entry_of(const core::Entry& e, const uint8_t* raw) {
  val v = val::object();
  v.set("slot", static_cast<unsigned>(e.slot));
  v.set("name", dir_name_text(raw, kForm));
  v.set("hostName", e.host_name);
  v.set("deleted", e.deleted);
  v.set("attribute", e.attribute);
  v.set("letters", attribute_letters(e.attribute));
  v.set("mark", dir_name_text(raw, NameText::kBytes).substr(6, 1));
  v.set("start", e.start_cluster);
  v.set("clusters", e.clusters);
  v.set("sectors", e.sectors);
  v.set("bytes", e.byte_length);
  v.set("binary", e.has_binary_header);
  if (e.has_binary_header) {
    v.set("loadAddress", e.binary_header.start);
    v.set("binaryLength", e.binary_header.size);
  }
  return v;
}

// Everything the page shows of image `image`: the volume, the entries, what
// FILES prints, the check's findings and the cluster map.
val listing(const val& array, int image) {
  std::vector<uint8_t> file = bytes_of(array);
  printed_text();
  Mounted run(file, image);
  if (!run.ok) return result(false, run.text());
  StringOutput out;
  std::unique_ptr<core::DiskFile> disk = core::DiskFile::from_bytes(file, out);
  disk->set_name_text(kForm);
  disk->mount(static_cast<uint8_t>(image));
  core::Volume volume = disk->volume();
  val r = result(true, "");
  val v = val::object();
  v.set("label", stored_to_host(volume.label, kForm));
  v.set("media", std::string(media_name(volume.media_type)));
  v.set("protected", volume.write_protected);
  v.set("free", volume.free_clusters);
  v.set("last", volume.last_cluster);
  if (std::optional<uint8_t> attribute = disk->volume_attribute()) {
    v.set("attribute", *attribute);
    v.set("letters", attribute_letters(*attribute));
  }
  r.set("volume", v);
  val entries = val::array();
  for (const core::Entry& e : disk->entries()) {
    entries.call<void>("push", entry_of(e, &run.m.directory_buffer[e.slot * kDirEntrySize]));
  }
  r.set("entries", entries);
  char files_word[] = "FILES";
  char* files_argv[] = {files_word, nullptr};
  files_command(run.ctx, 1, files_argv);
  r.set("files", run.text());
  r.set("findings", findings_of(file, image, run.m));
  r.set("map", map_of(run.m));
  printed_text();
  return r;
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
  StringOutput out;
  std::unique_ptr<core::DiskFile> disk = core::DiskFile::from_bytes(bytes_of(array), out);
  if (disk->mount(static_cast<uint8_t>(image)) != core::MountResult::kOk) {
    return result(false, out.out_text + out.err_text);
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
// {name, data, mode}; mode is the text after the comma of the argument.
val store(const val& array, int image, const val& files, bool binary) {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> inputs;
  std::vector<std::string> words{binary ? "BSAVE" : "SAVE"};
  unsigned n = files["length"].as<unsigned>();
  for (unsigned i = 0; i < n; ++i) {
    std::string name = files[i]["name"].as<std::string>();
    std::string mode = files[i]["mode"].as<std::string>();
    inputs.emplace_back(name, bytes_of(files[i]["data"]));
    words.push_back(mode.empty() ? name : name + "," + mode);
  }
  return run_handler(array, image, save_files, words, inputs);
}

val repair(const val& array, int image) {
  return run_handler(array, image, check_disk, {"CHKDSK"});
}

val clean(const val& array, int image, const std::string& fill) {
  std::vector<std::string> words{"CLEAN"};
  if (!fill.empty()) words.push_back(fill);
  return run_handler(array, image, clean_disk, words);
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

// Runs one edit of the core's DiskFile on image `image` and writes it back.
template <typename Edit>
val edit(const val& array, int image, Edit change) {
  StringOutput out;
  std::unique_ptr<core::DiskFile> disk = core::DiskFile::from_bytes(bytes_of(array), out);
  disk->set_name_text(kForm);
  if (disk->mount(static_cast<uint8_t>(image)) != core::MountResult::kOk) {
    return result(false, out.out_text + out.err_text);
  }
  core::EditResult done = change(*disk);
  bool ok = done == core::EditResult::kOk && disk->write_back();
  val r = result(ok, std::string(edit_message(done)) + out.out_text + out.err_text);
  if (ok) r.set("bytes", array_of(disk->bytes()));
  return r;
}

val remove_file(const val& array, int image, int slot) {
  return edit(array, image, [&](core::DiskFile& d) { return d.remove(static_cast<size_t>(slot)); });
}

val rename_file(const val& array, int image, int slot, const std::string& name) {
  return edit(array, image, [&](core::DiskFile& d) {
    return d.rename(static_cast<size_t>(slot), core::pack(name, kForm));
  });
}

val set_attribute(const val& array, int image, int slot, int attribute) {
  return edit(array, image, [&](core::DiskFile& d) {
    return d.set_attribute(static_cast<size_t>(slot), static_cast<uint8_t>(attribute));
  });
}

val set_volume_attribute(const val& array, int image, int attribute) {
  return edit(array, image, [&](core::DiskFile& d) {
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
  printed_text();
  MemoryHost host;
  host.files[kDiskPath] = bytes_of(array);
  bool ok = command(host) == kDiskToolOk;
  val r = result(ok, printed_text());
  r.set("bytes", array_of(host.files[kDiskPath]));
  return r;
}

val add_image(const val& array, const std::string& media, const std::string& name, bool protect) {
  std::optional<MediaType> type = media_of(media);
  if (!type) return result(false, "unknown media " + media);
  return run_disk_command(array, [&](MemoryHost& host) {
    int status = disk_add(host, kDiskPath, *type, host_to_stored(name, kForm));
    if (status != kDiskToolOk || !protect) return status;
    size_t count = walk_images(host.files[kDiskPath]).images.size();
    return disk_protect(host, kDiskPath, std::to_string(count), true);
  });
}

val remove_image(const val& array, int image) {
  return run_disk_command(
      array, [&](MemoryHost& host) { return disk_remove(host, kDiskPath, std::to_string(image)); });
}

val set_image_name(const val& array, int image, const std::string& name) {
  return run_disk_command(array, [&](MemoryHost& host) {
    return disk_name(host, kDiskPath, std::to_string(image), host_to_stored(name, kForm));
  });
}

val set_image_protect(const val& array, int image, bool on) {
  return run_disk_command(array, [&](MemoryHost& host) {
    return disk_protect(host, kDiskPath, std::to_string(image), on);
  });
}

// A text file's bytes as the browser's text: up to the first 0x1A, katakana
// bytes as their Unicode characters, CR LF as `line_end`.
std::string as_text(const val& array, const std::string& line_end) {
  std::vector<uint8_t> bytes = bytes_of(array);
  std::string stored;
  for (size_t i = 0; i < bytes.size() && bytes[i] != 0x1A; ++i) {
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
      stored += line_end;
      ++i;
    } else {
      stored += static_cast<char>(bytes[i]);
    }
  }
  return stored_to_host(stored, kForm);
}

void start_capture() {
  std::freopen(kOutPath, "w", stdout);
  std::freopen(kErrPath, "w", stderr);
}

}  // namespace

EMSCRIPTEN_BINDINGS(vfimg) {
  start_capture();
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
