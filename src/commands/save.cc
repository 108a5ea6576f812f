#include <algorithm>
#include <array>
#include <bitset>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/numbers.h"
#include "commands/file_commands.h"
#include "diskfile/track_cache.h"
#include "fs/directory.h"
#include "fs/write_back.h"

namespace vfimg {
namespace {

constexpr size_t kBinaryHeaderSize = 4;
constexpr uint64_t kLargestBinary = 0xFFFF;

// What the mode text after the comma says.
struct SaveMode {
  uint8_t attribute = 0x00;
  uint16_t start_address = 0;
};

char upper(char ch) { return ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch; }

// The decimal number at `text`, kept to 16 bits as it is read.
uint16_t decimal16(const char* text) {
  uint16_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = static_cast<uint16_t>(value * 10 + (*text - '0'));
  }
  return value;
}

// Reads attribute letters up to a start address ("&H" hex or decimal), which
// ends the text. False for any other character.
bool parse_save_mode(const char* text, SaveMode& mode) {
  for (const char* p = text; *p != '\0'; ++p) {
    switch (upper(*p)) {
      case 'B':
        mode.attribute |= kAttrBinary;
        break;
      case 'P':
        mode.attribute |= kAttrWriteProtect;
        break;
      case 'E':
        mode.attribute |= kAttrReadProtect;
        break;
      case 'R':
        mode.attribute |= kAttrReadOnly;
        break;
      case 'D':
        mode.attribute |= kAttrDBit;
        break;
      case 'A':
        mode.attribute &= static_cast<uint8_t>(~kAttrDBit);
        break;
      case '&':
        if (upper(p[1]) != 'H') return false;
        mode.start_address = parse_hex4(p + 2);
        return true;
      default:
        if (*p < '0' || *p > '9') return false;
        mode.start_address = decimal16(p);
        return true;
    }
  }
  return true;
}

// Hands out a host file's bytes in the amounts asked for, reading the host in
// large blocks. take() gives fewer bytes only at the end of the file or after
// a read error, which failed() then reports.
class HostReader {
 public:
  HostReader(Host& host, FileHandle handle) : host_(host), handle_(handle) {}

  size_t take(uint8_t* dest, size_t n) {
    size_t done = 0;
    while (done < n) {
      if (pos_ == filled_) {
        if (ended_) break;
        long got = host_.read(handle_, buffer_.data(), buffer_.size());
        if (got <= 0) {
          ended_ = true;
          failed_ = got < 0;
          if (failed_) reason_ = host_.last_error();
          break;
        }
        pos_ = 0;
        filled_ = static_cast<size_t>(got);
      }
      size_t part = std::min(n - done, filled_ - pos_);
      std::memcpy(dest + done, buffer_.data() + pos_, part);
      pos_ += part;
      done += part;
    }
    return done;
  }
  bool failed() const { return failed_; }
  // The host's reason for the failed read.
  const std::string& reason() const { return reason_; }

 private:
  Host& host_;
  FileHandle handle_;
  std::array<uint8_t, 32 * kSectorSize> buffer_;
  size_t pos_ = 0;
  size_t filled_ = 0;
  bool ended_ = false;
  bool failed_ = false;
  std::string reason_;
};

// The first deleted or never-used slot, or kNoEntry.
size_t find_free_slot(const MountState& m) {
  for (size_t pos = 0; pos + kDirEntrySize <= m.directory_bytes; pos += kDirEntrySize) {
    uint8_t state = m.directory_buffer[pos];
    if (state == kEntryDeleted || state == kEntryNeverUsed) return pos;
  }
  return kNoEntry;
}

// Clusters the stored form of `length` host bytes takes.
uint64_t clusters_needed(uint64_t length, bool binary, const DiskGeometry& g) {
  if (length == 0) return 0;
  uint64_t stored = length + (binary ? kBinaryHeaderSize : 0);
  uint64_t sectors = (stored + kSectorSize - 1) / kSectorSize;
  return (sectors + g.sectors_per_cluster - 1) / g.sectors_per_cluster;
}

// Finds the lowest cluster that is free both in memory and in the FAT on the
// disk; false when none is left. Only clusters 0 to the last one are taken:
// free marks past the disk's end describe no sectors.
bool lowest_free_cluster(const FatTable& fat, const FatTable& on_disk, const DiskGeometry& g,
                         uint8_t& cluster) {
  uint8_t last = last_cluster(g);
  for (unsigned c = 0; c <= last; ++c) {
    if (fat[c] == kFatFree && on_disk[c] == kFatFree) {
      cluster = static_cast<uint8_t>(c);
      return true;
    }
  }
  return false;
}

// Whether a cluster free in memory is still allocated in the FAT on the disk.
bool frees_not_on_disk(const FatTable& fat, const FatTable& on_disk, const DiskGeometry& g) {
  for (unsigned c = 0; c <= last_cluster(g); ++c) {
    if (fat[c] == kFatFree && on_disk[c] != kFatFree) return true;
  }
  return false;
}

uint64_t free_on_both_sides(const FatTable& fat, const FatTable& on_disk, const DiskGeometry& g) {
  uint64_t count = 0;
  for (unsigned c = 0; c <= last_cluster(g); ++c) {
    if (fat[c] == kFatFree && on_disk[c] == kFatFree) ++count;
  }
  return count;
}

// How storing one file's data ended.
enum class StoreResult { kStored, kDiskFull, kOverrun, kInputError, kWriteError };

const char* store_message(StoreResult r) {
  switch (r) {
    case StoreResult::kDiskFull:
      return "Disk full";
    case StoreResult::kOverrun:
      return "Disk overrun";
    case StoreResult::kInputError:
      return "Datafile input error";
    case StoreResult::kWriteError:
      return "Diskfile write error";
    case StoreResult::kStored:
      break;
  }
  return "";
}

// One file being stored into its directory slot.
struct NewFile {
  size_t slot;
  uint64_t length;
  bool binary;
  uint16_t start_address;
  std::bitset<256> replaced_clusters;  // clusters of the file this one replaces
  std::bitset<256> taken;              // clusters taken for this file so far
  bool replaced_overwritten = false;   // a sector of the replaced file got new data
};

// Writes the data into the lowest free clusters, 0xF0 on the cluster being
// filled, links as they are taken and 0xC0 + n on the last.
StoreResult store_data(MountState& m, HostReader& in, NewFile& f, const FatTable& on_disk) {
  const DiskGeometry& g = *m.geometry;
  uint8_t* entry = &m.directory_buffer[f.slot];
  uint8_t* sector = m.sector_buffer.data();
  int64_t remaining = static_cast<int64_t>(f.length);
  bool header_pending = f.binary;
  bool have_previous = false;
  uint8_t previous = 0;
  while (remaining > 0) {
    uint8_t cluster;
    if (!lowest_free_cluster(m.fat_table, on_disk, g, cluster)) return StoreResult::kDiskFull;
    if (have_previous) {
      m.fat_table[previous] = cluster;
    } else {
      entry[kEntryStartClusterOffset] = cluster;
    }
    m.fat_table[cluster] = kFatTransient;
    f.taken.set(cluster);
    SectorAddress address;
    if (!cluster_to_sector(g, cluster, &address)) return StoreResult::kOverrun;
    for (unsigned s = 0; s < g.sectors_per_cluster; ++s, ++address.record) {
      if (!next_sector(g, address)) return StoreResult::kOverrun;
      std::memset(sector, 0, kSectorSize);
      size_t got;
      if (header_pending) {
        put_le16(sector, f.start_address);
        put_le16(sector + 2, static_cast<uint16_t>(f.start_address + f.length));
        got = in.take(sector + kBinaryHeaderSize, kSectorSize - kBinaryHeaderSize);
        remaining -= kSectorSize - kBinaryHeaderSize;
        header_pending = false;
      } else {
        got = in.take(sector, kSectorSize);
        remaining -= kSectorSize;
      }
      if (got == 0 || in.failed()) return StoreResult::kInputError;
      if (!write_sector(m, address, sector)) return StoreResult::kWriteError;
      if (f.replaced_clusters[cluster]) f.replaced_overwritten = true;
      if (remaining <= 0) {
        m.fat_table[cluster] = static_cast<uint8_t>(kFatEndMark + s + 1);
        break;
      }
    }
    previous = cluster;
    have_previous = true;
  }
  return StoreResult::kStored;
}

// The FAT, the slot and the modified flag as they were before a file was
// stored, to put back when storing it fails.
struct SavedState {
  FatTable fat;
  std::array<uint8_t, kDirEntrySize> slot;
  uint16_t fat_dir_modified;
};

SavedState save_state(const MountState& m, size_t slot) {
  SavedState s{m.fat_table, {}, m.fat_dir_modified};
  std::memcpy(s.slot.data(), &m.directory_buffer[slot], kDirEntrySize);
  return s;
}

// Undoes a file whose data could not all be stored. While no sector of the
// file it replaced has been overwritten, everything goes back as it was, the
// replaced file included; otherwise the new chain is freed and the entry
// deleted, and the replaced file stays deleted.
void restore_state(MountState& m, size_t slot, const SavedState& before) {
  m.fat_table = before.fat;
  std::memcpy(&m.directory_buffer[slot], before.slot.data(), kDirEntrySize);
  m.fat_dir_modified = before.fat_dir_modified;
}

void undo_new_file(MountState& m, const NewFile& f, const SavedState& before) {
  if (!f.replaced_overwritten) {
    restore_state(m, f.slot, before);
    return;
  }
  for (unsigned c = 0; c < f.taken.size(); ++c) {
    if (f.taken[c]) m.fat_table[c] = kFatFree;
  }
  m.directory_buffer[f.slot] = kEntryDeleted;
  m.fat_dir_modified = 1;
}

// What the walk over the host files does after one file. kRefused and
// kRefusedNextArgument go on like kNextFile and kNextArgument, but the
// command fails at its end: the file was not stored.
enum class Next { kNextFile, kNextArgument, kStop, kRefused, kRefusedNextArgument };

// The host file stored under each packed name so far in this command, so a
// later host file of the same packed name does not silently replace it.
using StoredNames = std::map<PackedName, std::string>;

std::string base_name(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

Next save_one(Context& ctx, const std::string& path, bool binary, const SaveMode& mode,
              StoredNames& stored) {
  MountState& m = ctx.mount;
  const DiskGeometry& g = *m.geometry;
  std::string host_name = base_name(path);
  PackedName name = pack_host_name(host_name.c_str(), ctx.name_text);
  // The packed name holds no zero byte, so it fills its 9 columns.
  std::printf("Saving \"%s\" to \"", host_name.c_str());
  print_stored(name.data(), kPackedNameSize, ctx.name_text);
  std::printf("\" ");
  if (auto earlier = stored.find(name); earlier != stored.end()) {
    std::printf(" Same name as \"%s\" saved before; not saved\n", earlier->second.c_str());
    return Next::kRefused;
  }

  size_t old = find_live_entry_named(m, name);
  size_t slot = old;
  if (old != kNoEntry) {
    if (m.directory_buffer[old + kEntryAttributeOffset] & kAttrWriteProtect) {
      std::printf(" Write protected\n");
      return Next::kRefused;
    }
  } else {
    slot = find_free_slot(m);
    if (slot == kNoEntry) {
      std::printf("Directryentry full\n");
      return Next::kStop;
    }
  }

  FileHandle handle = ctx.host.open(path, OpenMode::kRead);
  long long host_length = handle == kNoFile ? -1 : ctx.host.length(handle);
  if (host_length < 0) {
    std::printf("Datafile(input) open error\n");
    report_host_failure(ctx.host, path);
    if (handle != kNoFile) ctx.host.close(handle);
    return Next::kStop;
  }
  uint64_t length = static_cast<uint64_t>(host_length);

  // Space as it will be once the replaced file is freed.
  FatTable after_release = m.fat_table;
  if (old != kNoEntry) {
    free_chain(after_release, g, m.directory_buffer[old + kEntryStartClusterOffset]);
  }
  uint64_t free_clusters = count_free_clusters(after_release, g);
  uint64_t cluster_bytes = uint64_t{g.sectors_per_cluster} * kSectorSize;
  // The whole-cluster check comes first so that a file that could never fit
  // is reported as "Disk full" before BSAVE's size limit is looked at.
  bool fits = free_clusters >= length / cluster_bytes;
  if (fits && binary && length > kLargestBinary) {
    ctx.host.close(handle);
    std::printf("Too large binaly\n");
    return Next::kRefusedNextArgument;
  }
  if (!fits || free_clusters < clusters_needed(length, binary, g)) {
    ctx.host.close(handle);
    std::printf("Disk full\n");
    return Next::kStop;
  }

  NewFile f{slot, length, binary, mode.start_address, {}, {}, false};
  for (unsigned c = 0; c < kFatTableSize; ++c) {
    if (after_release[c] == kFatFree && m.fat_table[c] != kFatFree) f.replaced_clusters.set(c);
  }
  // Clusters freed since the FAT on the disk was last written may still be
  // named there by the directory, so new data goes only where both the
  // memory and the disk say free. A file that does not fit there has the
  // changes so far written back first, which frees what earlier commands of
  // the write-back deleted.
  const uint64_t needed = clusters_needed(length, binary, g);
  if (free_on_both_sides(after_release, fat_on_disk(m), g) < needed &&
      frees_not_on_disk(m.fat_table, fat_on_disk(m), g) && !write_back(m)) {
    ctx.host.close(handle);
    std::printf("Diskfile write error\n");
    return Next::kStop;
  }
  SavedState before = save_state(m, slot);
  if (old != kNoEntry) release_chain(m, old);
  // Only the clusters of the file it replaces are left: its deletion is
  // written back before they get new data, and until the new file is, the
  // disk holds neither.
  if (free_on_both_sides(m.fat_table, fat_on_disk(m), g) < needed) {
    bool written = write_back(m);
    // The state to go back to now differs from the disk's.
    before.fat_dir_modified = 1;
    if (!written) {
      ctx.host.close(handle);
      restore_state(m, slot, before);
      std::printf("Diskfile write error\n");
      return Next::kStop;
    }
  }
  const FatTable on_disk = fat_on_disk(m);
  uint8_t* entry = &m.directory_buffer[slot];
  std::memcpy(entry, name.data(), kPackedNameSize);
  entry[kEntryAttributeOffset] = static_cast<uint8_t>(mode.attribute | (binary ? kAttrBinary : 0));
  // An empty file owns no cluster; 0xFF says so whatever the slot held.
  if (length == 0) entry[kEntryStartClusterOffset] = kFatFree;

  HostReader in(ctx.host, handle);
  StoreResult result = store_data(m, in, f, on_disk);
  ctx.host.close(handle);
  if (result != StoreResult::kStored) {
    undo_new_file(m, f, before);
    std::printf("%s\n", store_message(result));
    if (result == StoreResult::kInputError && in.failed()) report_failure_reason(path, in.reason());
    return Next::kStop;
  }
  m.fat_dir_modified = 1;
  stored[name] = path;
  std::printf("\n");
  return Next::kNextFile;
}

}  // namespace

int save_files(Context& ctx, int argc, char** argv) {
  if (argc < 2) return 0;
  bool binary = argv[0][0] == 'B';
  int result = 1;
  StoredNames stored;
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    size_t comma = argument.find(',');
    std::string pattern = argument.substr(0, comma);
    std::string mode_text = comma == std::string::npos ? "" : argument.substr(comma + 1);
    SaveMode mode;
    if (binary) mode.attribute = kAttrBinary;
    if (!parse_save_mode(mode_text.c_str(), mode)) {
      std::printf("Unknown mode\n");
      return 0;
    }
    std::vector<std::string> paths = ctx.host.find_files(pattern);
    if (paths.empty()) result = report_not_found(pattern.c_str());
    for (const std::string& path : paths) {
      Next next = save_one(ctx, path, binary, mode, stored);
      if (next == Next::kStop) return 0;
      if (next == Next::kRefused || next == Next::kRefusedNextArgument) result = 0;
      if (next == Next::kNextArgument || next == Next::kRefusedNextArgument) break;
    }
  }
  return result;
}

}  // namespace vfimg
