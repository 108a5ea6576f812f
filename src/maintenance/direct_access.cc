#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/numbers.h"
#include "diskfile/track_cache.h"
#include "fs/fat.h"
#include "host/host_output.h"
#include "maintenance/maintenance.h"

namespace vfimg {
namespace {

// A run of sectors: where it starts and how many sectors it holds.
struct SectorRun {
  SectorAddress start;
  uint16_t count = 0;
};

enum class PosResult { kOk, kOverrun, kUnknown };

// Sectors of the reserved run at the start of the FAT, the SYS area.
uint16_t system_area_sectors(const MountState& m) {
  unsigned clusters = 0;
  while (clusters < m.fat_table.size() && m.fat_table[clusters] == kFatReserved) ++clusters;
  return static_cast<uint16_t>(clusters * m.geometry->sectors_per_cluster);
}

bool find_area(const MountState& m, const char* pos, SectorRun& run) {
  const DiskGeometry& g = *m.geometry;
  if (std::strcmp(pos, "IPL") == 0) {
    run = {{0, 0, 1}, g.ipl_sectors};
  } else if (std::strcmp(pos, "SYS") == 0) {
    run = {{0, 0, 1}, system_area_sectors(m)};
  } else if (std::strcmp(pos, "DC") == 0) {
    run = {g.dc_start, g.dc_sectors};
  } else if (std::strcmp(pos, "DIR") == 0) {
    run = {g.dir_start, g.dir_sectors};
  } else if (std::strcmp(pos, "ID") == 0) {
    run = {g.id_start, g.id_sectors};
  } else if (std::strcmp(pos, "FAT") == 0) {
    run = {g.fat_start, g.fat_copies};
  } else {
    return false;
  }
  return true;
}

// True when `text` begins with a decimal number as parse_decimal reads it
// (blanks, an optional sign, at least one digit).
bool begins_with_number(const char* text) {
  while (*text == ' ' || *text == '\t') ++text;
  if (*text == '+' || *text == '-') ++text;
  return *text >= '0' && *text <= '9';
}

// One number of a position: unknown when it has no digits, an overrun when it
// does not fit 8 bits.
PosResult parse_position_number(const char* text, uint8_t& out) {
  if (!begins_with_number(text)) return PosResult::kUnknown;
  long value = parse_decimal(text);
  if (value < 0 || value > 255) return PosResult::kOverrun;
  out = static_cast<uint8_t>(value);
  return PosResult::kOk;
}

PosResult parse_cluster(const MountState& m, const char* pos, SectorRun& run) {
  uint8_t cluster = 0;
  PosResult r = parse_position_number(pos, cluster);
  if (r != PosResult::kOk) return r;
  if (!cluster_to_sector(*m.geometry, cluster, &run.start)) return PosResult::kOverrun;
  run.count = m.geometry->sectors_per_cluster;
  return PosResult::kOk;
}

// "H,C" (a whole track) or "H,C,R" (one sector); the commas become
// terminators. Text from a third comma on is left to the record's conversion.
PosResult parse_track_or_sector(const MountState& m, char* pos, SectorRun& run) {
  char* cylinder = std::strchr(pos, ',');
  *cylinder++ = '\0';
  char* record = std::strchr(cylinder, ',');
  if (record != nullptr) *record++ = '\0';
  run.start.record = 1;
  run.count = record != nullptr ? 1 : m.geometry->sectors_per_track;
  PosResult r = parse_position_number(pos, run.start.head);
  if (r == PosResult::kOk) r = parse_position_number(cylinder, run.start.cylinder);
  if (r == PosResult::kOk && record != nullptr) r = parse_position_number(record, run.start.record);
  return r;
}

// Turns pos (upper-cased and split in place) into a run; prints the reason of
// a refusal.
bool parse_position(const MountState& m, char* pos, SectorRun& run) {
  upcase_word(pos);
  if (find_area(m, pos, run)) return true;
  PosResult r = std::strchr(pos, ',') == nullptr ? parse_cluster(m, pos, run)
                                                 : parse_track_or_sector(m, pos, run);
  if (r == PosResult::kUnknown) m.out->out("Unknown position\n");
  if (r == PosResult::kOverrun) m.out->out("Disk overrun\n");
  return r == PosResult::kOk;
}

// Fills the sector buffer from the host file; a short last piece is padded
// with zeros. Returns the bytes read, 0 when the file has no more, or -1 on
// a read error (also after some bytes: the sector would hold a gap).
long read_host_sector(Host& host, FileHandle file, uint8_t* sector) {
  size_t got = 0;
  while (got < kSectorSize) {
    long n = host.read(file, sector + got, kSectorSize - got);
    if (n < 0) return -1;
    if (n == 0) break;
    got += std::min(static_cast<size_t>(n), kSectorSize - got);
  }
  if (got < kSectorSize) std::fill(sector + got, sector + kSectorSize, uint8_t{0});
  return static_cast<long>(got);
}

// Writes the whole sector to the host file, going on after short writes.
// False when a write stores nothing.
bool write_host_sector(Host& host, FileHandle file, const uint8_t* sector) {
  size_t put = 0;
  while (put < kSectorSize) {
    long n = host.write(file, sector + put, kSectorSize - put);
    if (n <= 0) return false;
    put += static_cast<size_t>(n);
  }
  return true;
}

bool write_one_sector(Context& ctx, const char* path, FileHandle file, SectorAddress address) {
  MountState& m = ctx.mount;
  long got = read_host_sector(ctx.host, file, m.sector_buffer.data());
  if (got <= 0) {
    ctx.mount.out->out("Datafile input error\n");
    if (got < 0) report_host_failure(*ctx.mount.out, ctx.host, path);
    return false;
  }
  if (!write_sector(m, address, m.sector_buffer.data())) {
    ctx.mount.out->out("Diskfile write error\n");
    return false;
  }
  return true;
}

bool read_one_sector(Context& ctx, const char* path, FileHandle file, SectorAddress address) {
  MountState& m = ctx.mount;
  if (!read_sector(m, address, m.sector_buffer.data())) {
    ctx.mount.out->out("Diskfile read error\n");
    return false;
  }
  if (!write_host_sector(ctx.host, file, m.sector_buffer.data())) {
    ctx.mount.out->out("Datafile output error\n");
    report_host_failure(*ctx.mount.out, ctx.host, path);
    return false;
  }
  return true;
}

// Moves the sectors of the run, carrying the address before each one.
bool transfer(Context& ctx, const char* path, FileHandle file, bool writing, SectorRun run) {
  const DiskGeometry& g = *ctx.mount.geometry;
  SectorAddress address = run.start;
  for (unsigned done = 0; done < run.count; ++done) {
    if (!next_sector(g, address)) {
      ctx.mount.out->out("Disk overrun\n");
      return false;
    }
    bool moved = writing ? write_one_sector(ctx, path, file, address)
                         : read_one_sector(ctx, path, file, address);
    if (!moved) return false;
    ++address.record;
  }
  return true;
}

bool run_direct_access(Context& ctx, const char* path, FileHandle file, bool writing, char* pos) {
  const MountState& m = ctx.mount;
  SectorRun run;
  if (!parse_position(m, pos, run)) return false;
  m.out->outf("Direct Access from(H:%d,C:%2d,R:%2d,crustor:%3d) length(%3d sector)\n",
              run.start.head, run.start.cylinder, run.start.record,
              sector_to_cluster(*m.geometry, run.start), run.count);
  return transfer(ctx, path, file, writing, run);
}

int write_from_host(Context& ctx, char* pos, const char* path) {
  FileHandle file = ctx.host.open(path, OpenMode::kRead);
  if (file == kNoFile) {
    ctx.mount.out->out("Datafile(input) open error\n");
    report_host_failure(*ctx.mount.out, ctx.host, path);
    return 0;
  }
  bool done = run_direct_access(ctx, path, file, true, pos);
  ctx.host.close(file);
  return done ? 1 : 0;
}

// The host file is complete or, after a failure, as it was before: a refused
// pos leaves no file behind.
int read_to_host(Context& ctx, char* pos, const char* path) {
  // Replacing the DiskFile's own name would lose the image and every change
  // of this run.
  if (ctx.host.same_file(ctx.mount.disk_handle, path)) {
    ctx.mount.out->out("Datafile(output) open error\n");
    report_failure_reason(*ctx.mount.out, path, "is the DiskFile itself");
    return 0;
  }
  HostOutput file(ctx.host, *ctx.mount.out, path);
  if (file.open(HostOutput::Other::kWriteInPlace) != HostOutput::Opened::kOk) {
    ctx.mount.out->out("Datafile(output) open error\n");
    return 0;
  }
  if (!run_direct_access(ctx, path, file.handle(), false, pos)) return 0;
  if (!file.commit()) {
    ctx.mount.out->out("Datafile output error\n");
    return 0;
  }
  return 1;
}

}  // namespace

int direct_access(Context& ctx, int argc, char** argv) {
  if (argc != 3) return 0;
  bool writing = argv[0][0] == 'W';
  return writing ? write_from_host(ctx, argv[1], argv[2]) : read_to_host(ctx, argv[1], argv[2]);
}

}  // namespace vfimg
