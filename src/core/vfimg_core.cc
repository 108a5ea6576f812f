/*
 * Puts one object in front of a disk image file, whether opened through a host or held in memory,
 * and offers listing, file access, repair and image-level edits on it. Both kinds run through the
 * same Host interface and share one MountState, which holds the open handle, the mounted image's
 * FAT and directory, and the scratch sector buffer. A caller opens or builds a DiskFile, may list
 * its images at once, then mounts one image before using entries. Slots are directory indexes here
 * and become byte offsets for the fs functions. Edits to whole images work on the memory buffer
 * and unmount first.
 */
#include "core/vfimg_core.h"

#include <array>
#include <cstring>

#include "diskfile/diskfile_lock.h"
#include "diskfile/image_walk.h"
#include "diskfile/track_cache.h"
#include "fs/entry_edit.h"
#include "fs/fat.h"
#include "fs/image_builder.h"
#include "fs/mount.h"
#include "fs/release.h"
#include "fs/repair.h"
#include "fs/write_back.h"
#include "host/memory_host.h"

namespace vfimg::core {
namespace {

// The name a buffer-backed DiskFile has in its own MemoryHost.
constexpr const char* kBufferPath = "diskfile.d88";

// The disk name field up to its first zero byte.
std::string disk_name(const uint8_t* header) {
  // A name that fills the field has no zero byte, so the field size bounds the length and the
  // string cannot run on into the next header bytes.
  const void* zero = std::memchr(header + kDiskNameOffset, 0, kDiskNameSize);
  size_t length = zero != nullptr ? static_cast<const uint8_t*>(zero) - header : kDiskNameSize;
  return std::string(reinterpret_cast<const char*>(header + kDiskNameOffset), length);
}

// The whole file open as `h`; empty when it cannot be read.
std::vector<uint8_t> read_whole(Host& host, FileHandle h) {
  // An empty file and a length error both end here with an empty vector.
  long long length = host.length(h);
  std::vector<uint8_t> bytes;
  if (length <= 0 || !host.seek(h, 0)) return bytes;
  bytes.resize(static_cast<size_t>(length));
  long got = read_fully(host, h, bytes.data(), bytes.size());
  // A short read keeps just the bytes that arrived, so the result never carries zero padding from
  // the first resize.
  bytes.resize(got < 0 ? 0 : static_cast<size_t>(got));
  return bytes;
}

}  // namespace

PackedName pack(const std::string& text, NameText form) {
  return pack_host_name(text.c_str(), form);
}

// For a buffer-backed DiskFile, `host` refers to the object that `owned` holds. Moving the
// unique_ptr does not move that object, so the reference stays good. With a null `owned` the
// caller's host must outlive this DiskFile, since the destructor uses it.
DiskFile::DiskFile(Host& host, std::unique_ptr<MemoryHost> owned, Output& out)
    : memory_(std::move(owned)), host_(host), out_(out), mount_(new MountState) {
  mount_->host = &host_;
  mount_->out = &out_;
}

// Members are destroyed after this body, so an owned MemoryHost still exists when its handle is
// closed. The body makes no write_back() call.
DiskFile::~DiskFile() {
  if (mount_->disk_handle != kNoFile) host_.close(mount_->disk_handle);
}

std::unique_ptr<DiskFile> DiskFile::open(Host& host, const std::string& path, bool writable,
                                         Output& out, OpenResult& result, const char* program) {
  // A reader shares the lock with other readers; one that may write holds it alone.
  LockedFile file =
      open_diskfile(host, out, path, writable ? OpenMode::kReadWrite : OpenMode::kRead,
                    writable ? LockMode::kExclusive : LockMode::kShared, program);
  // A failed open or journal step gives kOpenFailed; a missing handle without either flag means
  // the lock was not obtained. The host's error text is printed for a failed open alone.
  if (file.handle == kNoFile) {
    result =
        file.open_failed || file.journal_failed ? OpenResult::kOpenFailed : OpenResult::kLockFailed;
    if (file.open_failed) out.errf("%s: %s\n", path.c_str(), host.last_error().c_str());
    return nullptr;
  }
  // The new object takes over the handle and closes it in its destructor. No image is mounted yet.
  std::unique_ptr<DiskFile> disk(new DiskFile(host, nullptr, out));
  disk->mount_->disk_handle = file.handle;
  disk->mount_->disk_path = path;
  result = OpenResult::kOk;
  return disk;
}

std::unique_ptr<DiskFile> DiskFile::from_bytes(std::vector<uint8_t> bytes, Output& out) {
  auto memory = std::make_unique<MemoryHost>();
  memory->files[kBufferPath] = std::move(bytes);
  // The reference is taken before `memory` is moved away; dereferencing it inside the constructor
  // call could happen after the move and hit a null pointer.
  Host& host = *memory;
  std::unique_ptr<DiskFile> disk(new DiskFile(host, std::move(memory), out));
  disk->mount_->disk_handle = host.open(kBufferPath, OpenMode::kReadWrite);
  disk->mount_->disk_path = kBufferPath;
  return disk;
}

// The result is memory-backed like any from_bytes() object, so bytes() is how the new image gets
// out.
std::unique_ptr<DiskFile> DiskFile::create(MediaType media, const std::string& name, Output& out) {
  return from_bytes(ImageBuilder(media, name).bytes(), out);
}

std::vector<ImageInfo> DiskFile::images() {
  // Only the headers are read: a DiskFile of many images is never held whole.
  Host& host = host_;
  FileHandle h = mount_->disk_handle;
  long long length = host.length(h);
  std::optional<DiskFileLayout> layout;
  if (length > 0) {
    // The walk asks for the size field at each header offset it reaches. A read of fewer than 4
    // bytes answers nullopt instead of a size made from stale bytes.
    layout =
        walk_images(static_cast<size_t>(length), [&](size_t offset) -> std::optional<uint32_t> {
          uint8_t size[4];
          if (read_fully_at(host, h, static_cast<uint32_t>(offset + kImageSizeOffset), size, 4) !=
              4) {
            return std::nullopt;
          }
          return get_le32(size);
        });
  }
  std::vector<ImageInfo> images;
  if (!layout) return images;
  // One buffer serves every image, so whatever is kept from it must be copied into `info` before
  // the next pass.
  std::array<uint8_t, kImageHeaderSize> header{};
  for (const ImageSpan& span : layout->images) {
    ImageInfo info;
    info.number = span.number;
    info.offset = span.offset;
    info.header_whole = span.header_whole;
    info.size = span.image_size;
    // An image with a cut header is still listed, but with number, offset and size alone; its name
    // and media fields keep their defaults.
    if (span.header_whole) {
      if (read_fully_at(host, h, static_cast<uint32_t>(span.offset), header.data(),
                        header.size()) != static_cast<long>(header.size())) {
        // A failed header read ends the list, and the images gathered so far are still returned.
        break;
      }
      info.name = disk_name(header.data());
      info.media_type = header[kMediaTypeOffset];
      const char* media = media_name(info.media_type);
      // An unknown media byte gives an empty text, while `media_type` keeps the raw value.
      info.media = media != nullptr ? media : "";
      info.write_protected = header[kWriteProtectOffset] != 0;
    }
    images.push_back(info);
  }
  return images;
}

// The old image has to be let go before the new one replaces its state. If that fails, the method
// returns before touching the image number. Any failure of mount_image() is reported as kNoImage.
MountResult DiskFile::mount(uint8_t number) {
  MountState& m = *mount_;
  if (m.mounted && !unmount_image(m)) return MountResult::kWriteFailed;
  m.image_number = number;
  return mount_image(m, number) ? MountResult::kOk : MountResult::kNoImage;
}

bool DiskFile::mounted() const { return mount_->mounted; }

Volume DiskFile::volume() const {
  const MountState& m = *mount_;
  Volume v;
  if (!m.mounted) return v;
  v.label = disk_name(m.image_header.data());
  v.media_type = m.media_type();
  v.write_protected = m.write_protected();
  v.free_clusters = count_free_clusters(m.fat_table, *m.geometry);
  v.last_cluster = last_cluster(*m.geometry);
  return v;
}

// The test uses the end of the entry, so a partial entry at the end of the directory is refused.
// The pointer leads into the mount's own buffer, not to a copy, and should not be kept across
// another mount.
const uint8_t* DiskFile::entry_at(size_t slot) const {
  const MountState& m = *mount_;
  if (!m.mounted || (slot + 1) * kDirEntrySize > m.directory_bytes) return nullptr;
  return &m.directory_buffer[slot * kDirEntrySize];
}

// A null entry covers both an unmounted image and a slot out of range, so callers need no range
// check of their own.
bool DiskFile::live(size_t slot) const {
  const uint8_t* entry = entry_at(slot);
  return entry != nullptr && entry[0] != kEntryDeleted && entry[0] != kEntryNeverUsed;
}

std::vector<Entry> DiskFile::entries() {
  MountState& m = *mount_;
  std::vector<Entry> list;
  if (!m.mounted) return list;
  const DiskGeometry& g = *m.geometry;
  // The first never-used entry ends the directory; deleted ones before it stay in the list, marked
  // by `deleted`.
  for (size_t slot = 0; entry_at(slot) != nullptr && entry_at(slot)[0] != kEntryNeverUsed; ++slot) {
    const uint8_t* raw = entry_at(slot);
    Entry e;
    e.slot = slot;
    std::memcpy(e.packed.data(), raw, kPackedNameSize);
    e.name.assign(reinterpret_cast<const char*>(raw), kEntryNameSize);
    e.extension.assign(reinterpret_cast<const char*>(raw + kEntryExtensionOffset),
                       kEntryExtensionSize);
    e.host_name = host_.name_from_image(host_file_name(raw, name_text_));
    e.listed = dir_name_text(raw, NameText::kBytes);
    e.deleted = raw[0] == kEntryDeleted;
    e.attribute = raw[kEntryAttributeOffset];
    e.start_cluster = raw[kEntryStartClusterOffset];
    e.clusters = e.deleted ? 0 : chain_length(m.fat_table, e.start_cluster);
    e.sectors = chain_sectors(m.fat_table, g, e.start_cluster);
    e.byte_length = e.sectors * kSectorSize;
    SectorAddress first;
    // The order matters: the start must be a cluster number and not an end mark, then `first` must
    // be filled in, and only then can the sector be read. The read overwrites the mount's shared
    // sector buffer. If a step fails, the entry is listed without a binary header.
    if ((e.attribute & kAttrBinary) && e.start_cluster < kFatLinkLimit &&
        cluster_to_sector(g, e.start_cluster, &first) &&
        read_sector(m, first, m.sector_buffer.data())) {
      e.has_binary_header = true;
      // The sector opens with two little-endian addresses, start and end, and the second is turned
      // into a length. Bytes 00 C0 00 C1 give start 0xC000 and end 0xC100, so the pair stored is
      // 0xC000 and 0x0100.
      uint16_t start = get_le16(m.sector_buffer.data());
      uint16_t end = get_le16(m.sector_buffer.data() + 2);
      e.binary_header = {start, static_cast<uint16_t>(end - start)};
    }
    list.push_back(e);
  }
  return list;
}

const DiskGeometry* DiskFile::geometry() const {
  return mount_->mounted ? mount_->geometry : nullptr;
}

ClusterMap DiskFile::cluster_map() const {
  if (!mount_->mounted) return {};
  // The namespace is needed: inside the class the plain name finds this method, not the free
  // function.
  return vfimg::cluster_map(*mount_);
}

std::vector<size_t> DiskFile::find(const PackedName& pattern) const {
  const MountState& m = *mount_;
  std::vector<size_t> slots;
  if (!m.mounted) return slots;
  // Positions are byte offsets into the directory. Each search resumes one entry past the last
  // hit, or it would find the same entry again for ever.
  for (size_t pos = find_dir_entry(m, 0, pattern); pos != kNoEntry;
       pos = find_dir_entry(m, pos + kDirEntrySize, pattern)) {
    slots.push_back(pos / kDirEntrySize);
  }
  return slots;
}

std::optional<size_t> DiskFile::find_live(const PackedName& name) const {
  if (!mount_->mounted) return std::nullopt;
  size_t pos = find_live_entry_named(*mount_, name);
  if (pos == kNoEntry) return std::nullopt;
  return pos / kDirEntrySize;
}

// Checks run before any cluster is read, and `detail` is filled only once the chain has been
// followed. `bytes` is then set whatever the outcome, so look at `result` before using it.
ReadResult DiskFile::read(size_t slot, ReadMode mode) {
  ReadResult r;
  if (!live(slot)) {
    r.result = ExtractResult::kReadError;
    return r;
  }
  const uint8_t* entry = entry_at(slot);
  bool binary = mode == ReadMode::kBinary;
  r.result = check_readable(entry, binary);
  if (r.result != ExtractResult::kDone) return r;
  VectorSink sink;
  r.detail = read_chain(*mount_, entry[kEntryStartClusterOffset], binary, sink);
  r.result = r.detail.result;
  r.bytes = std::move(sink.bytes);
  return r;
}

StoreResult DiskFile::store(const StoreArgs& args, const std::vector<uint8_t>& data) {
  MountState& m = *mount_;
  if (!m.mounted) return StoreResult::kWriteError;
  StoreSlot slot;
  // The slot is settled first, so a refusal, such as one over an existing name, returns before
  // store_file() is called.
  StoreResult found = find_store_slot(m, args.name, args.replace, slot);
  if (found != StoreResult::kOk) return found;
  // The flag tells a missing start address from a real address of 0, as both pass 0 in the next
  // field.
  StoreRequest request{args.name, args.attribute, args.start_address.has_value(),
                       args.start_address.value_or(0), data.size()};
  BufferSource source(data);
  return store_file(m, slot, request, source);
}

EditResult DiskFile::remove(size_t slot) {
  if (!mount_->mounted) return EditResult::kNotMounted;
  if (!live(slot)) return EditResult::kNoEntry;
  // Any outcome other than kReleased is reported as kWriteProtected.
  return release_chain(*mount_, slot * kDirEntrySize) == Release::kReleased
             ? EditResult::kOk
             : EditResult::kWriteProtected;
}

EditResult DiskFile::rename(size_t slot, const PackedName& name) {
  MountState& m = *mount_;
  if (!m.mounted) return EditResult::kNotMounted;
  if (!live(slot)) return EditResult::kNoEntry;
  switch (rename_entry(m, slot * kDirEntrySize, name)) {
    case Rename::kRenamed:
      return EditResult::kOk;
    case Rename::kExists:
      return EditResult::kExists;
    case Rename::kBadName:
      return EditResult::kBadName;
  }
  // Reached only if rename_entry() returns a value outside the three cases.
  return EditResult::kExists;
}

EditResult DiskFile::set_attribute(size_t slot, uint8_t attribute) {
  MountState& m = *mount_;
  if (!m.mounted) return EditResult::kNotMounted;
  const uint8_t* entry = entry_at(slot);
  // This test is wider than live(): a deleted entry is accepted, and only a never-used or
  // out-of-range slot is refused.
  if (entry == nullptr || entry[0] == kEntryNeverUsed) return EditResult::kNoEntry;
  set_entry_attribute(m, slot * kDirEntrySize, attribute);
  return EditResult::kOk;
}

std::optional<uint8_t> DiskFile::volume_attribute() {
  if (!mount_->mounted) return std::nullopt;
  return read_volume_attribute(*mount_);
}

EditResult DiskFile::set_volume_attribute(uint8_t attribute) {
  MountState& m = *mount_;
  if (!m.mounted) return EditResult::kNotMounted;
  // Reading first separates the two failures: an unreadable attribute gives kReadError and no
  // write is tried.
  if (!read_volume_attribute(m)) return EditResult::kReadError;
  return write_volume_attribute(m, attribute) ? EditResult::kOk : EditResult::kWriteError;
}

std::vector<Finding> DiskFile::check() const {
  const MountState& m = *mount_;
  std::vector<Finding> findings;
  if (!m.mounted) return findings;
  for (const ChainProblem& p : check_chains_read_only(m)) {
    Finding f{p, std::nullopt, problem_offset(m, p), problem_text(p)};
    // Only a file fault belongs to a directory entry; other kinds leave `slot` empty.
    if (p.kind == ChainProblem::Kind::kFileFault) f.slot = p.entry_offset / kDirEntrySize;
    findings.push_back(f);
  }
  return findings;
}

// True means the repair ran, not that the chains were sound; what was found goes to `report`.
bool DiskFile::repair(Output& report, bool verbose) {
  if (!mount_->mounted) return false;
  repair_chains(*mount_, verbose, name_text_, report);
  return true;
}

CleanResult DiskFile::clean(uint8_t fill, Output& report) {
  if (!mount_->mounted) return CleanResult::kWriteFailed;
  return clean_image(*mount_, fill, report);
}

// Image edits change the file's bytes directly, beneath any mounted state, so the mounted image is
// written out and dropped first. It stays unmounted even if the edit is then refused, and the
// caller has to mount again. A DiskFile opened through a host is turned down.
ImageEdit DiskFile::release_for_image_edit() {
  if (!memory_) return ImageEdit::kNotInMemory;
  if (mount_->mounted && !unmount_image(*mount_)) return ImageEdit::kWriteFailed;
  return ImageEdit::kOk;
}

// Call only after release_for_image_edit() has succeeded, because memory_ is used unchecked. The
// pointer leads into the file's vector and goes bad once that grows or shrinks. An unknown number
// or a cut header gives null.
uint8_t* DiskFile::image_header(size_t number) {
  std::vector<uint8_t>& file = memory_->files[kBufferPath];
  for (const ImageSpan& span : walk_images(file).images) {
    if (span.number == number && span.header_whole) return &file[span.offset];
  }
  return nullptr;
}

ImageEdit DiskFile::add_image(MediaType media, const std::string& name, bool write_protected) {
  if (ImageEdit ready = release_for_image_edit(); ready != ImageEdit::kOk) return ready;
  std::vector<uint8_t>& file = memory_->files[kBufferPath];
  DiskFileLayout layout = walk_images(file);
  // An empty buffer is let through whatever the walk reports, so a first image can be added. In
  // other cases a problem means an appended image might not be reached by the walk.
  if (!layout.problems.empty() && !file.empty()) return ImageEdit::kUnfollowable;
  if (layout.images.size() >= kMaxImages) return ImageEdit::kTooMany;
  if (name.size() > kMaxDiskNameLength) return ImageEdit::kNameTooLong;
  ImageBuilder image(media, name);
  image.set_write_protect(write_protected ? kWriteProtectOn : 0x00);
  std::vector<uint8_t> bytes = image.bytes();
  file.insert(file.end(), bytes.begin(), bytes.end());
  return ImageEdit::kOk;
}

ImageEdit DiskFile::remove_image(size_t number) {
  if (ImageEdit ready = release_for_image_edit(); ready != ImageEdit::kOk) return ready;
  std::vector<uint8_t>& file = memory_->files[kBufferPath];
  DiskFileLayout layout = walk_images(file);
  for (const ImageSpan& span : layout.images) {
    if (span.number != number) continue;
    // Tested after the number has matched, so a wrong number in a one-image file gives kNoImage
    // and not kLastImage.
    if (layout.images.size() == 1) return ImageEdit::kLastImage;
    // A damaged last image (cut header or size past the end) takes the rest
    // of the file, as vfimg-disk remove does it.
    size_t end = span.header_whole ? span.offset + span.present : file.size();
    // Later images move down to close the gap: with offset 1000 and 500 bytes present, bytes 1000
    // to 1499 go and the next image starts at 1000.
    file.erase(file.begin() + static_cast<std::ptrdiff_t>(span.offset),
               file.begin() + static_cast<std::ptrdiff_t>(end));
    return ImageEdit::kOk;
  }
  return ImageEdit::kNoImage;
}

ImageEdit DiskFile::set_image_name(size_t number, const std::string& name) {
  if (ImageEdit ready = release_for_image_edit(); ready != ImageEdit::kOk) return ready;
  if (name.size() > kMaxDiskNameLength) return ImageEdit::kNameTooLong;
  uint8_t* header = image_header(number);
  if (header == nullptr) return ImageEdit::kNoImage;
  // Clearing the field first keeps the old tail out: writing NEW over GAMES would otherwise read
  // back as NEWES.
  std::memset(header + kDiskNameOffset, 0, kDiskNameSize);
  std::memcpy(header + kDiskNameOffset, name.data(), name.size());
  return ImageEdit::kOk;
}

ImageEdit DiskFile::set_image_protection(size_t number, bool on) {
  if (ImageEdit ready = release_for_image_edit(); ready != ImageEdit::kOk) return ready;
  uint8_t* header = image_header(number);
  if (header == nullptr) return ImageEdit::kNoImage;
  header[kWriteProtectOffset] = on ? kWriteProtectOn : 0x00;
  return ImageEdit::kOk;
}

// False also when nothing is mounted. The namespace picks the free function over this method.
bool DiskFile::write_back() { return mount_->mounted && vfimg::write_back(*mount_); }

bool DiskFile::is_named(const std::string& path) {
  // A memory-backed DiskFile matches no path, since its name exists only inside its own
  // MemoryHost.
  return !memory_ && host_.same_file(mount_->disk_handle, path);
}

// Gives a copy of the file as it stands and does not call write_back() itself, so call that first
// if the mounted image has been changed.
std::vector<uint8_t> DiskFile::bytes() {
  if (memory_) return memory_->files[kBufferPath];
  return read_whole(host_, mount_->disk_handle);
}

}  // namespace vfimg::core
