// Test helpers for the file commands: running vfimg in process on a DiskFile
// held by a MemoryHost, and looking at what a run left in the DiskFile through
// the program's own mount (FAT, directory, sectors) and its disk check.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "diskfile/track_cache.h"
#include "fs/directory.h"
#include "fs/fat.h"
#include "fs/image_builder.h"
#include "fs/mount.h"
#include "host/memory_host.h"
#include "test_support.h"

namespace vfimg::test {

inline constexpr const char* kDisk = "disk.d88";

// The output of an in-process run with the banner taken off.
inline RunOutput run_on(Host& host, const std::vector<std::string>& words) {
  std::vector<std::string> args{kDisk};
  args.insert(args.end(), words.begin(), words.end());
  RunOutput r = run_in_process(host, args);
  const std::string banner = "VQ3ZK's N88-DiskBASIC Diskfile Treat Utility\n\n";
  EXPECT_EQ(r.out.substr(0, banner.size()), banner);
  r.out.erase(0, std::min(r.out.size(), banner.size()));
  return r;
}

inline std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// Deterministic, position-dependent content that shows any shift or loss.
inline std::vector<uint8_t> pattern_bytes(size_t n, uint8_t seed = 1) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((i * 31 + i / 251 + seed) & 0xFF);
  return v;
}

// 1-based number of the first file call starting with `prefix`, as FaultHost
// counts calls, taken from a dry run's log; 0 when there was none.
inline long call_number(const MemoryHost& dry_run, const std::string& prefix) {
  for (size_t i = 0; i < dry_run.file_calls.size(); ++i) {
    if (dry_run.file_calls[i].compare(0, prefix.size(), prefix) == 0)
      return static_cast<long>(i + 1);
  }
  return 0;
}

// What CHKDSK reports for a DiskFile, run on a copy; "Complete\n" alone
// means every chain is sound and no cluster in use is unreachable.
inline std::string chkdsk_report(const std::vector<uint8_t>& disk) {
  MemoryHost host;
  host.files[kDisk] = disk;
  return run_on(host, {"CHKDSK"}).out;
}

// A mounted copy of a DiskFile, for reading back what a command stored.
class DiskView {
 public:
  explicit DiskView(const std::vector<uint8_t>& disk) {
    host_.files["view"] = disk;
    m_.host = &host_;
    m_.disk_handle = host_.open("view", OpenMode::kRead);
    std::string out = capture_out(m_.out, [&] { mounted_ = mount_image(m_, 1); });
    EXPECT_TRUE(mounted_);
    EXPECT_EQ(out, "") << "the FAT copies differ";
  }

  const DiskGeometry& geometry() const { return *m_.geometry; }
  uint8_t fat(unsigned cluster) const { return m_.fat_table[cluster]; }
  const FatTable& fat_table() const { return m_.fat_table; }
  const uint8_t* entry(size_t index) const { return &m_.directory_buffer[index * kDirEntrySize]; }
  std::string name_of(size_t index) const {
    return std::string(reinterpret_cast<const char*>(entry(index)), kPackedNameSize);
  }
  uint8_t id_byte() { return sector(m_.geometry->id_start)[0]; }

  std::vector<uint8_t> sector(SectorAddress a) {
    std::vector<uint8_t> data(kSectorSize);
    EXPECT_TRUE(read_sector(m_, a, data.data()));
    return data;
  }

  // Every sector a chain holds, as a sound end mark counts them.
  std::vector<uint8_t> chain_bytes(uint8_t start) {
    std::vector<uint8_t> out;
    const DiskGeometry& g = *m_.geometry;
    for (uint8_t c = start; c < kFatLinkLimit; c = m_.fat_table[c]) {
      SectorAddress a;
      cluster_to_sector(g, c, &a);
      uint8_t v = m_.fat_table[c];
      unsigned n = v >= kFatLinkLimit ? v - kFatEndMark : g.sectors_per_cluster;
      for (unsigned s = 0; s < n; ++s, ++a.record) {
        std::vector<uint8_t> data = sector(a);
        out.insert(out.end(), data.begin(), data.end());
      }
      if (out.size() > 200 * 26 * kSectorSize) break;
    }
    return out;
  }

 private:
  MemoryHost host_;
  MountState m_;
  bool mounted_ = false;
};

}  // namespace vfimg::test
