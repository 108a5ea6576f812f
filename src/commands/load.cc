#include <algorithm>
#include <array>
#include <bitset>
#include <cstdio>
#include <cstring>

#include "commands/file_commands.h"
#include "diskfile/track_cache.h"
#include "fs/directory.h"
#include "host/host_output.h"

namespace vfimg {
namespace {

constexpr size_t kBinaryHeaderSize = 4;

// Collects output bytes and hands them to the host in large writes. A write
// that moves fewer bytes than asked is continued; one that moves nothing fails.
class HostWriter {
 public:
  HostWriter(Host& host, FileHandle handle) : host_(host), handle_(handle) {}

  bool put(const uint8_t* data, size_t n) {
    while (n > 0) {
      if (used_ == buffer_.size() && !flush()) return false;
      size_t part = std::min(n, buffer_.size() - used_);
      std::memcpy(buffer_.data() + used_, data, part);
      used_ += part;
      data += part;
      n -= part;
    }
    return true;
  }

  bool flush() {
    size_t done = 0;
    while (done < used_) {
      long put = host_.write(handle_, buffer_.data() + done, used_ - done);
      if (put <= 0) {
        used_ = 0;
        return false;
      }
      done += static_cast<size_t>(put);
    }
    used_ = 0;
    return true;
  }

 private:
  Host& host_;
  FileHandle handle_;
  std::array<uint8_t, 32 * kSectorSize> buffer_;
  size_t used_ = 0;
};

// BLOAD's view of the stored bytes: the header of the first sector, then the
// remaining-length counter that cuts the output to the header's length.
struct BinaryCut {
  bool header_pending = true;
  uint16_t remaining = 0;
};

// The part of one sector that goes to the host file.
struct Payload {
  const uint8_t* data;
  size_t size;
};

Payload binary_payload(const uint8_t* sector, BinaryCut& cut) {
  Payload p{sector, kSectorSize};
  if (cut.header_pending) {
    uint16_t start = get_le16(sector);
    uint16_t end = get_le16(sector + 2);
    cut.remaining = static_cast<uint16_t>(end - start);
    cut.header_pending = false;
    std::printf(" start:%04X, size:%04X ", start, cut.remaining);
    p = {sector + kBinaryHeaderSize, kSectorSize - kBinaryHeaderSize};
  }
  if (cut.remaining != 0 && cut.remaining < p.size) p.size = cut.remaining;
  cut.remaining = static_cast<uint16_t>(cut.remaining - p.size);
  return p;
}

// Why copying a chain stopped early; each prints its own line.
enum class CopyResult { kDone, kOverrun, kReadError, kOutputError, kLooped };

// An end mark that claims more sectors than its cluster holds, met while
// copying: the cluster's own sectors are copied, and the file is reported.
struct Overlong {
  bool found = false;
  uint8_t cluster = 0;
  uint8_t mark = 0;
};

// Copies the chain from `start` into `out`. Every cluster is visited at most
// once, so a looping chain ends after at most the disk's clusters. No cluster
// gives more than its own sectors, whatever its end mark claims: the sectors
// after it belong to other clusters.
CopyResult copy_chain(MountState& m, uint8_t start, bool binary, HostWriter& out, BinaryCut& cut,
                      uint8_t& looped_at, Overlong& overlong) {
  const DiskGeometry& g = *m.geometry;
  std::bitset<256> visited;
  for (uint8_t cluster = start; cluster < kFatLinkLimit;) {
    if (visited[cluster]) {
      looped_at = cluster;
      return CopyResult::kLooped;
    }
    visited[cluster] = true;
    uint8_t value = m.fat_table[cluster];
    SectorAddress address;
    if (!cluster_to_sector(g, cluster, &address)) return CopyResult::kOverrun;
    unsigned sectors = value >= kFatLinkLimit ? value - kFatEndMark : g.sectors_per_cluster;
    if (sectors > g.sectors_per_cluster) {
      overlong = {true, cluster, value};
      sectors = g.sectors_per_cluster;
    }
    for (unsigned s = 0; s < sectors; ++s, ++address.record) {
      if (!next_sector(g, address)) return CopyResult::kOverrun;
      uint8_t* sector = m.sector_buffer.data();
      if (!read_sector(m, address, sector)) return CopyResult::kReadError;
      Payload p = binary ? binary_payload(sector, cut) : Payload{sector, kSectorSize};
      if (!out.put(p.data, p.size)) return CopyResult::kOutputError;
    }
    cluster = value;
  }
  return CopyResult::kDone;
}

// How copying one entry ended: copied, refused (the walk goes on, but the
// command has not done all it was asked), or the command has to stop.
enum class Loaded { kCopied, kRefused, kStop };

Loaded load_entry(Context& ctx, size_t pos, bool binary) {
  MountState& m = ctx.mount;
  const uint8_t* entry = &m.directory_buffer[pos];
  std::string host_name = ctx.host.name_from_image(host_file_name(entry, ctx.name_text));
  std::printf("Loading \"");
  print_dir_name(entry, ctx.name_text);
  std::printf("\" to \"%s\"", host_name.c_str());
  uint8_t attribute = entry[kEntryAttributeOffset];
  if (binary && !(attribute & kAttrBinary)) {
    std::printf(" Not binaly file\n");
    return Loaded::kRefused;
  }
  if (attribute & kAttrReadProtect) {
    std::printf(" Read protected\n");
    return Loaded::kRefused;
  }
  if (ctx.host.same_file(m.disk_handle, host_name)) {
    std::printf(" Is the diskfile itself\n");
    return Loaded::kRefused;
  }
  HostOutput file(ctx.host, host_name);
  if (file.open(HostOutput::Other::kRefuse) != HostOutput::Opened::kOk) {
    std::printf("Datafile open error\n");
    return Loaded::kStop;
  }
  HostWriter out(ctx.host, file.handle());
  BinaryCut cut;
  uint8_t looped_at = 0;
  Overlong overlong;
  CopyResult result =
      copy_chain(m, entry[kEntryStartClusterOffset], binary, out, cut, looped_at, overlong);
  if (result == CopyResult::kDone && !out.flush()) result = CopyResult::kOutputError;
  if (result == CopyResult::kOutputError) report_host_failure(ctx.host, host_name);
  // Only a whole file replaces the one of that name; a copy that stopped
  // leaves that file as it was and nothing of its own.
  if (result == CopyResult::kDone && !file.commit()) result = CopyResult::kOutputError;
  file.abandon();
  switch (result) {
    case CopyResult::kDone:
      break;
    case CopyResult::kOverrun:
      std::printf("Disk overrun\n");
      return Loaded::kStop;
    case CopyResult::kReadError:
      std::printf("Diskfile read error\n");
      return Loaded::kStop;
    case CopyResult::kOutputError:
      std::printf("Datafile output error\n");
      return Loaded::kStop;
    case CopyResult::kLooped:
      std::printf("Link looped at crustor %d\n", looped_at);
      return Loaded::kStop;
  }
  if (binary && cut.remaining != 0) {
    int16_t difference = static_cast<int16_t>(static_cast<uint16_t>(-cut.remaining));
    std::printf("Filesize Illigal, Differ to realsize is %+d", difference);
  }
  std::printf("\n");
  if (overlong.found) {
    std::fflush(stdout);
    std::fprintf(stderr,
                 "vfimg: %s: end mark %02X of cluster %d claims %d sectors, but a cluster holds "
                 "%d; only its own sectors were copied\n",
                 host_name.c_str(), overlong.mark, overlong.cluster, overlong.mark - kFatEndMark,
                 m.geometry->sectors_per_cluster);
    return Loaded::kRefused;
  }
  return Loaded::kCopied;
}

}  // namespace

std::string host_file_name(const uint8_t* entry, NameText form) {
  std::string name = unpack_name(entry);
  for (char& ch : name) {
    if (ch == '/' || ch == '\0') ch = '_';
  }
  if (name.empty() || name == "." || name == "..") {
    name.assign(name.empty() ? 1 : name.size(), '_');
  }
  return stored_to_host(name, form);
}

int load_files(Context& ctx, int argc, char** argv) {
  if (argc < 2) return 0;
  MountState& m = ctx.mount;
  bool binary = argv[0][0] == 'B';
  int result = 1;
  for (int i = 1; i < argc; ++i) {
    PackedName pattern = pack_host_name(argv[i], ctx.name_text);
    bool found = false;
    for (size_t pos = find_dir_entry(m, 0, pattern); pos != kNoEntry;
         pos = find_dir_entry(m, pos + kDirEntrySize, pattern)) {
      if (m.directory_buffer[pos] == kEntryDeleted) continue;
      found = true;
      Loaded loaded = load_entry(ctx, pos, binary);
      if (loaded == Loaded::kStop) return 0;
      if (loaded == Loaded::kRefused) result = 0;
    }
    if (!found) result = report_not_found(argv[i]);
  }
  return result;
}

}  // namespace vfimg
