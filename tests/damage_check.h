// Judging what a failed or interrupted run left in a DiskFile, against the
// DiskFile before the run and the one the same run leaves when nothing goes
// wrong: it must mount, CHKDSK must find nothing new in it but lost clusters,
// and each stored file must hold what it held in one of the two.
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

// CHKDSK's report on a copy of the DiskFile, mount messages included, and
// the copy as CHKDSK left it.
struct CheckReport {
  RunOutput run;
  std::vector<uint8_t> repaired;
};

inline CheckReport check_report(const std::vector<uint8_t>& disk) {
  MemoryHost host;
  host.files[kDisk] = disk;
  RunOutput run = run_in_process(host, {kDisk, "CHKDSK"});
  return {run, host.files[kDisk]};
}

// What a sound state showed besides the files of the states around it.
struct Soundness {
  bool lost_clusters = false;      // clusters in use that no entry reaches
  bool fat_copies_differ = false;  // a FAT copy other than the first lags behind
};

// What may have become of the bytes a write was to change.
enum class Torn {
  // Writes reach the disk whole, or torn at 512-byte boundaries (power loss):
  // every file the run touches holds its old or its new version.
  kAtBlocks,
  // A failing write may leave any prefix of its bytes (a host error part way
  // through): a file the run touches, or its entry's name, may be left mixed.
  kAnywhere,
};

class DamageCheck {
 public:
  // `before`: the DiskFile the run started from; `done`: what the run leaves
  // when nothing goes wrong.
  DamageCheck(const std::vector<uint8_t>& before, const std::vector<uint8_t>& done,
              Torn torn = Torn::kAtBlocks)
      : before_(before),
        files_before_(stored_files(before)),
        files_done_(stored_files(done)),
        torn_(torn) {
    RunOutput report_before = check_report(before).run;
    EXPECT_EQ(report_before.status, 0) << report_before.out;
    // An empty file's start cluster and a repair's cut marks are reported on
    // the undisturbed result too; what either report says is no new damage.
    known_ = lines_of(report_before.out);
    known_.merge(lines_of(check_report(done).run.out));
  }

  // Checks a DiskFile a failed or interrupted run left: unchanged, or it
  // mounts, CHKDSK finds nothing but lost clusters (which it turns into
  // files) and lagging FAT copies beyond what it found before or after the
  // undisturbed run, and
  // - a file the run leaves alone (same start cluster and bytes before and
  //   after it) holds exactly what it held, under its name or the one the
  //   run gives it;
  // - a file the run rewrites holds its old or its new bytes;
  // - a file the run deletes is absent or holds its old bytes;
  // - a file the run creates is absent or holds its new bytes (wherever it
  //   lies);
  // - no other file is there.
  // With Torn::kAnywhere a file the run touches may hold anything, and an
  // entry under another name may stand over the old or new bytes of a file.
  Soundness expect_sound(const std::vector<uint8_t>& after, const std::string& run_output) const {
    Soundness seen;
    if (after == before_) return seen;
    CheckReport report = check_report(after);
    const std::string& out = report.run.out;
    EXPECT_EQ(report.run.status, 0) << "the image no longer mounts:\n" << out;
    if (report.run.status != 0) return seen;
    std::set<std::string> converted;
    for (const std::string& line : lines_of(out)) {
      if (known_.count(line) == 1) continue;
      if (line.find(" is floating... ") != std::string::npos) {
        seen.lost_clusters = true;
        size_t quote = line.find('"');
        if (quote != std::string::npos) converted.insert(line.substr(quote));
        continue;
      }
      if (line.find(" FAT is different") != std::string::npos) {
        seen.fat_copies_differ = true;
        continue;
      }
      // A fault in a chain CHKDSK has just turned into a file: a lost chain
      // whose FAT bytes were written only in part.
      size_t quote = line.find('"', line.find('"') + 1);
      if (line.rfind("File \"", 0) == 0 && quote != std::string::npos &&
          converted.count(line.substr(5, quote - 4)) == 1) {
        continue;
      }
      ADD_FAILURE() << "new damage: " << line << "\nfull report:\n"
                    << out << "\nrun output:\n"
                    << run_output;
    }
    const StoredFiles files = stored_files(after);
    if (torn_ == Torn::kAnywhere) {
      expect_untouched_files_kept(files, run_output);
      return seen;
    }
    for (const auto& [name, file] : files) {
      auto old = files_before_.find(name);
      auto done = files_done_.find(name);
      bool as_before = old != files_before_.end() && old->second == file;
      bool as_done = done != files_done_.end() && done->second.bytes == file.bytes;
      EXPECT_TRUE(as_before || as_done) << "file \"" << name << "\" "
                                        << (old == files_before_.end() && done == files_done_.end()
                                                ? "was never there"
                                                : "holds neither its old nor its new bytes")
                                        << "\nrun output:\n"
                                        << run_output;
    }
    // A file the run rewrites is there in one version or the other.
    for (const auto& [name, file] : files_before_) {
      if (files_done_.count(name) == 0 || files.count(name) == 1) continue;
      if (files_done_.at(name) == file) continue;  // kept: below
      ADD_FAILURE() << "file \"" << name << "\", which the run rewrites, is gone\nrun output:\n"
                    << run_output;
    }
    // Every file that outlives the run, under either of its names.
    for (const auto& [name, file] : files_before_) {
      std::vector<std::string> names{name};
      for (const auto& [done_name, done_file] : files_done_) {
        if (done_file == file) names.push_back(done_name);
      }
      if (names.size() == 1) continue;  // deleted or rewritten
      bool kept = std::any_of(names.begin(), names.end(), [&, &file = file](const std::string& n) {
        auto now = files.find(n);
        return now != files.end() && now->second == file;
      });
      if (kept) continue;
      ADD_FAILURE() << "file \"" << name << "\", which outlives the run, is gone or holds other "
                    << "bytes\nrun output:\n"
                    << run_output;
    }
    return seen;
  }

 private:
  bool holds_content_of_the_run(const StoredFile& file) const {
    auto same = [&](const auto& entry) { return entry.second == file; };
    return std::any_of(files_before_.begin(), files_before_.end(), same) ||
           std::any_of(files_done_.begin(), files_done_.end(), same);
  }

  void expect_untouched_files_kept(const StoredFiles& files, const std::string& run_output) const {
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
      bool stored = done != files_done_.end() && done->second.bytes == data.bytes;
      EXPECT_TRUE(stored || holds_content_of_the_run(data))
          << "new file \"" << name << "\" is not what the run stores\nrun output:\n"
          << run_output;
    }
  }

  std::vector<uint8_t> before_;
  StoredFiles files_before_;
  StoredFiles files_done_;
  Torn torn_;
  std::set<std::string> known_;
};

}  // namespace vfimg::test
