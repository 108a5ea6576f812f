#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "commands/file_commands.h"
#include "diskfile/track_cache.h"
#include "fs/directory.h"
#include "fs/extract.h"
#include "host/host_output.h"

namespace vfimg {
namespace {

// Collects output bytes and hands them to the host in large writes. A write
// that moves fewer bytes than asked is continued; one that moves nothing fails.
class HostWriter final : public ExtractSink {
 public:
  HostWriter(Host& host, FileHandle handle) : host_(host), handle_(handle) {}

  bool put(const uint8_t* data, size_t n) override {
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
  // Large enough that most stored files reach the host in one write.
  std::array<uint8_t, 256 * kSectorSize> buffer_;
  size_t used_ = 0;
};

// How copying one entry ended: copied, refused (the walk goes on, but the
// command has not done all it was asked), or the command has to stop.
enum class Loaded { kCopied, kRefused, kStop };

Loaded load_entry(Context& ctx, size_t pos, bool binary) {
  MountState& m = ctx.mount;
  Output& out = *m.out;
  const uint8_t* entry = &m.directory_buffer[pos];
  std::string host_name = ctx.host.name_from_image(host_file_name(entry, ctx.name_text));
  out.out("Loading \"" + dir_name_text(entry, ctx.name_text) + "\" to \"" + host_name + "\"");
  switch (check_readable(entry, binary)) {
    case ExtractResult::kNotBinary:
      out.out(" Not binaly file\n");
      return Loaded::kRefused;
    case ExtractResult::kReadProtected:
      out.out(" Read protected\n");
      return Loaded::kRefused;
    default:
      break;
  }
  if (ctx.host.same_file(m.disk_handle, host_name)) {
    out.out(" Is the diskfile itself\n");
    return Loaded::kRefused;
  }
  HostOutput file(ctx.host, out, host_name);
  if (file.open(HostOutput::Other::kRefuse) != HostOutput::Opened::kOk) {
    out.out("Datafile open error\n");
    return Loaded::kStop;
  }
  HostWriter writer(ctx.host, file.handle());
  Extracted e = read_chain(
      m, entry[kEntryStartClusterOffset], binary, writer,
      [&](const BinaryHeader& h) { out.outf(" start:%04X, size:%04X ", h.start, h.size); });
  if (e.result == ExtractResult::kDone && !writer.flush()) e.result = ExtractResult::kOutputError;
  if (e.result == ExtractResult::kOutputError) report_host_failure(out, ctx.host, host_name);
  // Only a whole file replaces the one of that name; a copy that stopped
  // leaves that file as it was and nothing of its own.
  if (e.result == ExtractResult::kDone && !file.commit()) e.result = ExtractResult::kOutputError;
  file.abandon();
  switch (e.result) {
    case ExtractResult::kDone:
      break;
    case ExtractResult::kOverrun:
      out.out("Disk overrun\n");
      return Loaded::kStop;
    case ExtractResult::kReadError:
      out.out("Diskfile read error\n");
      return Loaded::kStop;
    case ExtractResult::kOutputError:
      out.out("Datafile output error\n");
      return Loaded::kStop;
    case ExtractResult::kLooped:
      out.outf("Link looped at crustor %d\n", e.looped_at);
      return Loaded::kStop;
    case ExtractResult::kNotBinary:
    case ExtractResult::kReadProtected:
      break;
  }
  if (binary && e.missing != 0) {
    int16_t difference = static_cast<int16_t>(static_cast<uint16_t>(-e.missing));
    out.outf("Filesize Illigal, Differ to realsize is %+d", difference);
  }
  out.out("\n");
  if (e.overlong) {
    out.flush();
    out.errf(
        "vfimg: %s: end mark %02X of cluster %d claims %d sectors, but a cluster holds "
        "%d; only its own sectors were copied\n",
        host_name.c_str(), e.overlong_mark, e.overlong_cluster, e.overlong_mark - kFatEndMark,
        m.geometry->sectors_per_cluster);
    return Loaded::kRefused;
  }
  return Loaded::kCopied;
}

}  // namespace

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
    if (!found) result = report_not_found(*m.out, argv[i]);
  }
  return result;
}

}  // namespace vfimg
