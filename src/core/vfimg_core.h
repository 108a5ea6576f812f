// The public face of vfimg's core: a DiskFile opened from a host path or held
// in a byte buffer, its images, and the file operations of one mounted image,
// as plain values. The command line, vfimg-disk, the browser page and the
// tests work through it.
//
// Nothing here prints on its own and nothing throws: every outcome is a
// result value, and the messages the operations underneath give (a failed
// sector read, a refused write-back) go to the Output the DiskFile was opened
// with. Names are the stored bytes (PackedName: 6 name and 3 extension bytes,
// space padded); pack() makes one from text as a user types it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "diskfile/disk_format.h"
#include "fs/chain_check.h"
#include "fs/clean.h"
#include "fs/cluster_map.h"
#include "fs/directory.h"
#include "fs/extract.h"
#include "fs/store.h"
#include "host/host.h"
#include "host/output.h"

namespace vfimg {
class MemoryHost;
}

namespace vfimg::core {

// One image of a DiskFile, found by walking the images from the file's start
// by their sizes (the way the "n:" word finds them).
struct ImageInfo {
  size_t number = 0;          // 1 is the first
  size_t offset = 0;          // where its header starts in the DiskFile
  bool header_whole = false;  // all 688 header bytes are in the file
  std::string name;           // the disk name up to its first zero byte, as stored
  uint8_t media_type = 0;     // 0x00 2D, 0x10 2DD, 0x20 2HD, or another byte
  std::string media;          // "2D", "2DD", "2HD", or "" for another byte
  bool write_protected = false;
  uint32_t size = 0;  // the header's image size
};

// One directory entry of the mounted image.
struct Entry {
  size_t slot = 0;        // its place in the directory, 0 first: names it in the calls below
  PackedName packed{};    // the 9 stored name bytes
  std::string name;       // the 6 name bytes, as stored (spaces kept)
  std::string extension;  // the 3 extension bytes, as stored
  std::string host_name;  // NAME.EXT as LOAD names the host file, in the NameText form
  std::string listed;     // the 10-column name of listings (type mark inside), as stored
  bool deleted = false;   // byte 0 is 0x00
  uint8_t attribute = 0;
  uint8_t start_cluster = 0;
  unsigned clusters = 0;     // as FILES counts them: 0 for a deleted entry
  unsigned sectors = 0;      // what LOAD reads of the chain (chain_sectors, fs/extract.h)
  uint32_t byte_length = 0;  // sectors * 256
  // The 4-byte header of a file with the binary bit, read from its first sector.
  bool has_binary_header = false;
  BinaryHeader binary_header;
};

// The volume of the mounted image.
struct Volume {
  std::string label;  // the disk name up to its first zero byte, as stored
  uint8_t media_type = 0;
  bool write_protected = false;
  unsigned free_clusters = 0;  // as FILES's "Left crustor" counts them
  unsigned last_cluster = 0;   // 159 for 2D and 2DD, 153 for 2HD
};

// One finding of the read-only check: what CHKDSK would report or repair.
struct Finding {
  // The kind, the fault, the cluster at fault (or the head of a lost chain),
  // the cluster whose value is bad, and the entry's 10-column name.
  ChainProblem problem;
  std::optional<size_t> slot;  // a file's fault: the entry's slot
  size_t offset = 0;           // the DiskFile byte at fault (0: cannot be placed)
  std::string text;            // the line vfimg-disk check shows for it
};

enum class OpenResult {
  kOk,
  kOpenFailed,  // the host could not open the file (its reason went to Output's err)
  kLockFailed,  // another run held the lock, or the host cannot lock (reported on err)
};

enum class MountResult {
  kOk,
  kNoImage,      // no image of that number, or it does not mount (the mount's messages went out)
  kWriteFailed,  // the image mounted before could not be written back; it stays mounted
};

// How an edit of the images of a DiskFile held in memory ended.
enum class ImageEdit {
  kOk,
  kNotInMemory,   // the DiskFile is a host file: vfimg-disk edits those
  kNoImage,       // no image of that number, or its header is cut
  kNameTooLong,   // more than 16 characters
  kTooMany,       // it holds 256 images already
  kUnfollowable,  // its image sizes do not add up to its length
  kLastImage,     // the only image cannot be removed
  kWriteFailed,   // the image mounted before could not be written back
};

// How read() reads a file.
enum class ReadMode {
  kSectors,  // as LOAD: every sector the chain holds
  kBinary,   // as BLOAD: the binary bit required, the header dropped, cut to its size
};

struct ReadResult {
  ExtractResult result = ExtractResult::kDone;
  std::vector<uint8_t> bytes;  // what was read, also when the read stopped early
  Extracted detail;            // the loop cluster, the binary header and what it misses
};

enum class EditResult {
  kOk,
  kNoEntry,         // no live entry in that slot (or no entry at all, for the attribute)
  kWriteProtected,  // delete of an entry with bit 0x10
  kExists,          // rename to a name another live entry has
  kBadName,         // rename to a name is_storable_name refuses
  kNotMounted,
  kReadError,   // the ID sector could not be read
  kWriteError,  // the ID sector could not be written (a write-protected image)
};

// What a store names and holds; see store_file in fs/store.h for the rules.
struct StoreArgs {
  PackedName name{};
  uint8_t attribute = 0;
  // With a start address the data get BSAVE's 4-byte header and the binary bit.
  std::optional<uint16_t> start_address;
  bool replace = true;  // a live file of the name is replaced (unless write-protected)
};

// The 9-byte stored form of a name typed as text ("NAME.EXT"); '*' and '?'
// stay, for patterns. In kUtf8Katakana the UTF-8 katakana become their bytes.
PackedName pack(const std::string& text, NameText form = NameText::kBytes);

class DiskFile {
 public:
  // Opens the DiskFile at `path` through `host` for reading and writing
  // (`writable`) or reading only, and takes its lock, alone or (reading only)
  // shared with other readers (waiting as long as
  // VFIMG_LOCK_TIMEOUT says while another run holds it; `program` names the
  // waiter in the message). nullptr with the reason in `result` on failure.
  static std::unique_ptr<DiskFile> open(Host& host, const std::string& path, bool writable,
                                        Output& out, OpenResult& result,
                                        const char* program = "vfimg");
  // A DiskFile held in memory, starting as `bytes`; bytes() gives it back.
  static std::unique_ptr<DiskFile> from_bytes(std::vector<uint8_t> bytes, Output& out);
  // A DiskFile in memory holding one formatted, empty image (name cut to 16
  // characters).
  static std::unique_ptr<DiskFile> create(MediaType media, const std::string& name, Output& out);

  // Closes the DiskFile. Changes not written back by write_back() or mount()
  // are dropped.
  ~DiskFile();
  DiskFile(const DiskFile&) = delete;
  DiskFile& operator=(const DiskFile&) = delete;

  // The images, walked from the file's start; the walk stops at the first
  // image whose size cannot be followed (that image is still listed).
  std::vector<ImageInfo> images();

  // Mounts image `number` (1 the first), writing back the image mounted
  // before. The operations below work on the mounted image.
  MountResult mount(uint8_t number);
  bool mounted() const;
  Volume volume() const;

  // How names are shown and typed names packed (host_name of entries).
  void set_name_text(NameText form) { name_text_ = form; }

  // The geometry of the mounted image, or nullptr.
  const DiskGeometry* geometry() const;

  // What each cluster of the mounted image is used for (fs/cluster_map.h);
  // empty when nothing is mounted.
  ClusterMap cluster_map() const;

  // Every entry up to the first never-used one, deleted ones included.
  std::vector<Entry> entries();
  // The slots of the entries matching `pattern` ('*' and '?'), deleted ones
  // included, in directory order.
  std::vector<size_t> find(const PackedName& pattern) const;
  // The slot of the live entry named exactly `name`.
  std::optional<size_t> find_live(const PackedName& name) const;

  // Reads the file in `slot`. A read-protected file, and in kBinary one
  // without the binary bit, is refused with nothing read; a slot without a
  // live entry gives kReadError.
  ReadResult read(size_t slot, ReadMode mode);
  // Stores `data` under args.name (SAVE's and BSAVE's rules: fs/store.h).
  StoreResult store(const StoreArgs& args, const std::vector<uint8_t>& data);
  // Deletes the live entry in `slot` and frees its chain (KILL).
  EditResult remove(size_t slot);
  // Gives the live entry in `slot` a new name (NAME); refused when another
  // live entry has it.
  EditResult rename(size_t slot, const PackedName& name);
  // Sets the attribute byte of the entry in `slot`, deleted ones included (CHMOD).
  EditResult set_attribute(size_t slot, uint8_t attribute);
  // The volume attribute: byte 0 of the ID sector.
  std::optional<uint8_t> volume_attribute();
  EditResult set_volume_attribute(uint8_t attribute);

  // The read-only check: the self links, each live entry's first fault, and
  // each chain no entry reaches (once, by its head). Changes nothing.
  std::vector<Finding> check() const;
  // CHKDSK: cuts self links and loops and turns lost chains into _FILE_nnn
  // files, writing CHKDSK's report to `report` (with each chain when
  // `verbose`). False when nothing is mounted.
  bool repair(Output& report, bool verbose = false);
  // CLEAN: fills the free clusters with `fill` ("Cleaning" lines to `report`)
  // and compacts the directory.
  CleanResult clean(uint8_t fill, Output& report);

  // Edits of the images of a DiskFile held in memory. Each first writes back
  // and unmounts the mounted image; afterwards nothing is mounted.
  // A formatted, empty image appended (name as for create()).
  ImageEdit add_image(MediaType media, const std::string& name, bool write_protected = false);
  // Takes image `number` out; the images after it move up by one.
  ImageEdit remove_image(size_t number);
  // The disk name of image `number` (bytes 0x00-0x19 of its header, zero-padded).
  ImageEdit set_image_name(size_t number, const std::string& name);
  // Sets (0x10) or clears (0x00) the write protection byte of image `number`.
  ImageEdit set_image_protection(size_t number, bool on);

  // Writes the mounted image's changes back in the ordered steps of
  // fs/write_back.h; the image stays mounted. False when a write fails or
  // the image is write-protected (the reason went out).
  bool write_back();
  // Whether `path` names the file this DiskFile is open on, told by identity:
  // another spelling of its name, a link or a hard link to it is it. Never
  // for a DiskFile held in memory.
  bool is_named(const std::string& path);
  // The DiskFile's bytes as they stand in the file (a buffer-backed one's
  // buffer; write back first to have the changes in them).
  std::vector<uint8_t> bytes();

 private:
  DiskFile(Host& host, std::unique_ptr<MemoryHost> owned, Output& out);
  const uint8_t* entry_at(size_t slot) const;
  // Writes back and unmounts before the buffer itself changes.
  ImageEdit release_for_image_edit();
  // The header of image `number` in the buffer, or nullptr.
  uint8_t* image_header(size_t number);
  bool live(size_t slot) const;

  std::unique_ptr<MemoryHost> memory_;  // the buffer of a DiskFile held in memory
  Host& host_;
  Output& out_;
  NameText name_text_ = NameText::kBytes;
  std::unique_ptr<MountState> mount_;
};

}  // namespace vfimg::core
