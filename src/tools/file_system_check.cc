#include "tools/file_system_check.h"

#include <cstdarg>
#include <cstdio>

#include "diskfile/track_cache.h"
#include "fs/chain_check.h"
#include "fs/directory.h"
#include "fs/mount.h"

namespace vfimg {
namespace {

constexpr size_t kMaxMountableImage = 256;

__attribute__((format(printf, 1, 2))) std::string text_of(const char* format, ...) {
  char buf[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  return buf;
}

// File offset of byte `byte` of the sector at `record` of the FAT and
// directory track, which mounting has read; 0 when it cannot be placed.
size_t system_byte_offset(const MountState& m, uint8_t record, size_t byte) {
  const TrackCache& cache = m.track_cache;
  size_t offset = 0;
  if (!cache.system_copy_valid ||
      !sector_data_offset(cache.system_copy.data(), cache.system_length, record, offset)) {
    return 0;
  }
  return system_track_offset(m) + offset + byte;
}

size_t fat_byte(const MountState& m, uint8_t cluster) {
  return system_byte_offset(m, m.geometry->fat_start.record, cluster);
}

size_t entry_byte(const MountState& m, size_t entry_offset, size_t byte) {
  uint8_t record = static_cast<uint8_t>(m.geometry->dir_start.record + entry_offset / kSectorSize);
  return system_byte_offset(m, record, entry_offset % kSectorSize + byte);
}

std::string what_went_wrong(const ChainProblem& p) {
  switch (p.fault) {
    case ChainFault::kIllegalStart:
      return text_of("start cluster 0x%02X is no cluster", p.cluster);
    case ChainFault::kLinkLost:
      return text_of("chain runs into free cluster %u", p.cluster);
    case ChainFault::kSystemAreaLinked:
      return text_of("chain runs into reserved cluster %u", p.cluster);
    case ChainFault::kUnknownMark:
      return text_of("cluster %d holds the unknown FAT mark 0x%02X", p.from, p.cluster);
    case ChainFault::kClusterOverrun:
      return text_of("end mark 0x%02X of cluster %d claims more sectors than a cluster has",
                     p.cluster, p.from);
    case ChainFault::kDiskOverrun:
      return text_of("chain links to cluster %u, past the disk's last cluster", p.cluster);
    case ChainFault::kCrossLinked:
      return text_of("chain runs into cluster %u, which a file before it uses", p.cluster);
    case ChainFault::kLooped:
      return text_of("chain comes back to cluster %u", p.cluster);
  }
  return "";
}

DiskProblem as_disk_problem(const MountState& m, size_t image, const ChainProblem& p) {
  switch (p.kind) {
    case ChainProblem::Kind::kSelfLink:
      return {image, fat_byte(m, p.cluster),
              text_of("cluster %u links to itself (CHKDSK: point to itself)", p.cluster)};
    case ChainProblem::Kind::kLostChain:
      return {image, fat_byte(m, p.cluster),
              text_of("clusters from %u on are in use but no file reaches them (CHKDSK: "
                      "floating)",
                      p.cluster)};
    case ChainProblem::Kind::kFileFault:
      break;
  }
  size_t offset = p.from >= 0 ? fat_byte(m, static_cast<uint8_t>(p.from))
                              : entry_byte(m, p.entry_offset, kEntryStartClusterOffset);
  return {image, offset,
          "file \"" + p.name + "\": " + what_went_wrong(p) +
              " (CHKDSK: " + chain_fault_words(p.fault) + ")"};
}

// An entry whose start cluster is an end mark holds no cluster: an empty file.
bool is_empty_file(const ChainProblem& p) {
  return p.kind == ChainProblem::Kind::kFileFault && p.fault == ChainFault::kIllegalStart &&
         p.cluster >= kFatEndMark;
}

DiskProblem empty_file_note(const MountState& m, size_t image, const ChainProblem& p) {
  return {image, entry_byte(m, p.entry_offset, kEntryStartClusterOffset),
          text_of("note: file \"%s\" is empty (start cluster 0x%02X)", p.name.c_str(), p.cluster)};
}

}  // namespace

bool check_file_systems(Host& host, const std::string& path, const DiskFileLayout& layout,
                        std::vector<DiskProblem>& problems, std::vector<DiskProblem>& notes) {
  MountState m;
  m.host = &host;
  m.quiet = true;
  m.disk_path = path;
  m.disk_handle = host.open(path, OpenMode::kRead);
  if (m.disk_handle == kNoFile) {
    std::fprintf(stderr, "vfimg-disk: cannot open %s: %s\n", path.c_str(),
                 host.last_error().c_str());
    return false;
  }
  for (const ImageSpan& image : layout.images) {
    if (!image.header_whole || image.number > kMaxMountableImage) continue;
    if (!mount_image(m, static_cast<uint8_t>(image.number))) continue;
    for (const ChainProblem& p : check_chains_read_only(m)) {
      if (is_empty_file(p)) {
        notes.push_back(empty_file_note(m, image.number, p));
      } else {
        problems.push_back(as_disk_problem(m, image.number, p));
      }
    }
    // Nothing was changed, so unmounting writes nothing.
    unmount_image(m);
  }
  host.close(m.disk_handle);
  return true;
}

}  // namespace vfimg
