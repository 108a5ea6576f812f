// Judging what a failed or interrupted run left in a DiskFile, against the
// DiskFile before the run and the one the same run leaves when nothing goes
// wrong: it must mount, CHKDSK must find nothing new in it, and the stored
// files must hold what they held in one of the two.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "disk_inspect.h"

namespace vfimg::test {

// A stored file: its start cluster and the bytes of its chain as far as it
// can be followed (an end mark counts its sectors up to the cluster's size,
// and the walk stops at a cluster met before).
struct StoredFile {
  uint8_t start = 0;
  std::vector<uint8_t> bytes;
  bool operator==(const StoredFile&) const = default;
};
using StoredFiles = std::map<std::string, StoredFile>;

// Every live entry by name, with "#2", "#3" for repeated names.
inline StoredFiles stored_files(const std::vector<uint8_t>& disk) {
  MemoryHost host;
  host.files[kDisk] = disk;
  MountState m;
  m.host = &host;
  m.quiet = true;
  m.disk_handle = host.open(kDisk, OpenMode::kRead);
  StoredFiles files;
  EXPECT_TRUE(mount_image(m, 1));
  if (!m.mounted) return files;
  const DiskGeometry& g = *m.geometry;
  for (size_t pos = 0; pos + kDirEntrySize <= m.directory_bytes; pos += kDirEntrySize) {
    const uint8_t* e = &m.directory_buffer[pos];
    if (e[0] == kEntryNeverUsed) break;
    if (e[0] == kEntryDeleted) continue;
    std::vector<uint8_t> data;
    std::set<unsigned> seen;
    for (unsigned c = e[kEntryStartClusterOffset]; c < kFatLinkLimit && seen.insert(c).second;
         c = m.fat_table[c]) {
      SectorAddress a;
      if (!cluster_to_sector(g, static_cast<uint8_t>(c), &a)) break;
      unsigned v = m.fat_table[c];
      unsigned n = v >= kFatLinkLimit ? std::min<unsigned>(v - kFatEndMark, g.sectors_per_cluster)
                                      : g.sectors_per_cluster;
      std::vector<uint8_t> sector(kSectorSize);
      for (unsigned s = 0; s < n && read_sector(m, a, sector.data()); ++s, ++a.record) {
        data.insert(data.end(), sector.begin(), sector.end());
      }
    }
    std::string base(reinterpret_cast<const char*>(e), kPackedNameSize);
    std::string name = base;
    for (int k = 2; files.count(name) == 1; ++k) name = base + "#" + std::to_string(k);
    files[name] = {e[kEntryStartClusterOffset], std::move(data)};
  }
  return files;
}

inline std::set<std::string> lines_of(const std::string& text) {
  std::set<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.insert(line);
  return lines;
}

// CHKDSK's report on a copy of the DiskFile, mount messages included.
inline RunOutput check_report(const std::vector<uint8_t>& disk) {
  MemoryHost host;
  host.files[kDisk] = disk;
  return run_in_process(host, {kDisk, "CHKDSK"});
}

class DamageCheck {
 public:
  // `before`: the DiskFile the run started from; `done`: what the run leaves
  // when nothing goes wrong.
  DamageCheck(const std::vector<uint8_t>& before, const std::vector<uint8_t>& done)
      : before_(before), files_before_(stored_files(before)), files_done_(stored_files(done)) {
    RunOutput report_before = check_report(before);
    EXPECT_EQ(report_before.status, 0) << report_before.out;
    // An empty file's start cluster and a repair's cut marks are reported on
    // the undisturbed result too; what either report says is no new damage.
    known_ = lines_of(report_before.out);
    known_.merge(lines_of(check_report(done).out));
  }

  // Checks a DiskFile a failed or interrupted run left: unchanged, or it
  // mounts, CHKDSK finds nothing it did not find before or after the
  // undisturbed run, and
  // - a file the run leaves alone (same start cluster and bytes before and
  //   after it) holds exactly what it held;
  // - a file the run creates is absent or complete (wherever it lies);
  // - a file the run deletes or rewrites may hold anything: its clusters are
  //   free to the run's later files at once, as they are taken lowest first,
  //   so their new data can reach the disk before the directory that still
  //   names the old file is written back.
  void expect_sound(const std::vector<uint8_t>& after, const std::string& run_output) const {
    if (after == before_) return;
    RunOutput report = check_report(after);
    ASSERT_EQ(report.status, 0) << "the image no longer mounts:\n" << report.out;
    for (const std::string& line : lines_of(report.out)) {
      EXPECT_EQ(known_.count(line), 1u) << "new damage: " << line << "\nfull report:\n"
                                        << report.out << "\nrun output:\n"
                                        << run_output;
    }
    StoredFiles files = stored_files(after);
    for (const auto& [name, data] : files_before_) {
      auto done = files_done_.find(name);
      if (done == files_done_.end() || done->second != data) continue;  // deleted or rewritten
      auto now = files.find(name);
      EXPECT_TRUE(now != files.end() && now->second == data)
          << "file \"" << name << "\", which the run leaves alone, "
          << (now == files.end() ? "is gone" : "holds other bytes") << "\nrun output:\n"
          << run_output;
    }
    for (const auto& [name, data] : files) {
      if (files_before_.count(name) == 1) continue;
      auto done = files_done_.find(name);
      EXPECT_TRUE(done != files_done_.end() && done->second.bytes == data.bytes)
          << "new file \"" << name << "\" is not what the run stores\nrun output:\n"
          << run_output;
    }
  }

 private:
  std::vector<uint8_t> before_;
  StoredFiles files_before_;
  StoredFiles files_done_;
  std::set<std::string> known_;
};

}  // namespace vfimg::test
