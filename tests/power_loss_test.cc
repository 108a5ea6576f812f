// Every state a power loss can leave in a DiskFile while vfimg writes it,
// rebuilt from the writes and syncs one run makes (recorded under the host
// layer) and checked one by one: the image mounts, CHKDSK finds nothing but
// lost clusters, every file the run leaves alone reads as it did, and every
// file it touches reads as its old or its new version.
//
// What the disk may hold at a power loss: everything written before the last
// completed sync, plus any of the writes issued since then, in any order (so
// of two writes to the same bytes either may win), plus one write torn at a
// 512-byte boundary of the DiskFile (only its bytes before the boundary, or
// only those after it, reached the disk). A window of writes between two
// syncs gives every subset of its writes when it holds at most
// kAllSubsetsUpTo writes. A longer window (a SAVE of many files writes many
// data tracks between two syncs) gives every subset of its writes to the FAT
// and directory track, each with none, all, each single one and all but each
// single one of its other writes; the data writes go only to clusters that no
// durable entry names, so which of them landed matters one by one, not in
// combination. A torn write comes with the writes issued before it in its
// window, with none of them and with all the others.
//
// The journal beside the DiskFile is another file with its own durability:
// its bytes are durable once it is synced, its name once its folder is synced
// after it was created (or removed). Before that it may be missing, or hold
// only part of its bytes; after a removal not yet made durable it may still
// be there. Every state of the DiskFile is checked with every journal the disk
// may hold at that moment, after the next open has rolled back from it.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "damage_check.h"
#include "diskfile/journal.h"
#include "support/recording_host.h"

namespace vfimg::test {
namespace {

using Disk = std::vector<uint8_t>;
using Files = std::map<std::string, std::vector<uint8_t>>;
// What the journal's name holds: nothing, or these bytes.
using JournalFile = std::optional<std::vector<uint8_t>>;
using Journals = std::vector<JournalFile>;

constexpr size_t kAllSubsetsUpTo = 10;
constexpr uint32_t kBlock = 512;

struct Workload {
  std::string name;
  std::function<Disk()> disk;
  std::vector<std::string> words;  // after the DiskFile path
  Files host_files = {};
  std::vector<std::string> input = {};  // shell lines
};

void PrintTo(const Workload& w, std::ostream* os) { *os << w.name; }

struct Recorded {
  Disk before;
  Disk done;
  std::vector<RecordedWrite> record;
  std::string out;
};

Recorded record_run(const Workload& w) {
  MemoryHost memory;
  memory.files = w.host_files;
  Recorded r;
  r.before = w.disk();
  memory.files[kDisk] = r.before;
  memory.input_lines.assign(w.input.begin(), w.input.end());
  RecordingHost host(memory, kDisk);
  host.watch(journal_path(kDisk));
  std::vector<std::string> args{kDisk};
  args.insert(args.end(), w.words.begin(), w.words.end());
  RunOutput run = run_in_process(host, args);
  EXPECT_EQ(run.status, 0) << run.out;
  r.done = memory.files[kDisk];
  EXPECT_EQ(memory.files.count(journal_path(kDisk)), 0u) << "a journal was left behind";
  r.record = host.record();
  r.out = run.out;
  return r;
}

// Where the FAT and directory track lies in the DiskFile.
struct Span {
  uint32_t from = 0;
  uint32_t to = 0;
  bool holds(const RecordedWrite& w) const { return w.offset >= from && w.offset < to; }
};

Span system_track_of(const Disk& disk) {
  MemoryHost host;
  host.files[kDisk] = disk;
  MountState m;
  m.host = &host;
  m.disk_handle = host.open(kDisk, OpenMode::kRead);
  EXPECT_TRUE(mount_image(m, 1));
  uint32_t from = system_track_offset(m);
  return {from, from + m.track_cache.system_length};
}

bool overlap(const RecordedWrite& a, const RecordedWrite& b) {
  return a.offset < b.offset + b.bytes.size() && b.offset < a.offset + a.bytes.size();
}

void apply(Disk& disk, const RecordedWrite& w, size_t from, size_t to) {
  std::copy(w.bytes.begin() + static_cast<long>(from), w.bytes.begin() + static_cast<long>(to),
            disk.begin() + w.offset + static_cast<long>(from));
}

void apply(Disk& disk, const RecordedWrite& w) { apply(disk, w, 0, w.bytes.size()); }

// The states of one run, each checked once however many ways lead to it.
class StateChecker {
 public:
  StateChecker(const Recorded& r) : check_(r.before, r.done) {}

  void check(const Disk& disk, const JournalFile& journal, const std::string& how) {
    std::string state(reinterpret_cast<const char*>(disk.data()), disk.size());
    if (journal) state += "journal:" + std::string(journal->begin(), journal->end());
    size_t key = std::hash<std::string>{}(state);
    if (!seen_.insert(key).second) return;
    SCOPED_TRACE(
        how + (journal ? ", with a journal of " + std::to_string(journal->size()) + " bytes" : ""));
    Disk opened = disk;
    if (journal) opened = after_next_open(disk, *journal);
    if (opened != disk) ++rolled_back_;
    Soundness s = check_.expect_sound(opened, how);
    lost_clusters_ += s.lost_clusters;
    fat_copies_differ_ += s.fat_copies_differ;
  }

  size_t states() const { return seen_.size(); }
  std::string summary() const {
    return std::to_string(states()) + " states (" + std::to_string(rolled_back_) +
           " rolled back): " + std::to_string(lost_clusters_) + " with lost clusters, " +
           std::to_string(fat_copies_differ_) + " with FAT copies that differ";
  }

 private:
  DamageCheck check_;
  std::unordered_set<size_t> seen_;
  int lost_clusters_ = 0;
  int fat_copies_differ_ = 0;
  int rolled_back_ = 0;

  // The DiskFile as the next open leaves it with the journal beside it.
  static Disk after_next_open(const Disk& disk, const std::vector<uint8_t>& journal) {
    MemoryHost host;
    host.files[kDisk] = disk;
    host.files[journal_path(kDisk)] = journal;
    FileHandle h = host.open(kDisk, OpenMode::kReadWrite);
    StringOutput out;
    EXPECT_NE(recover_journal(host, kDisk, h, true, out, "vfimg"), JournalRecovery::kFailed)
        << out.err_text;
    host.close(h);
    EXPECT_EQ(host.files.count(journal_path(kDisk)), 0u) << "the journal stayed";
    return host.files[kDisk];
  }
};

// What the journal's name may hold at a power loss, from its creation,
// writes, syncs and removal and the syncs of its folder.
class JournalModel {
 public:
  void apply(const RecordedWrite& e) {
    switch (e.kind) {
      case RecordedWrite::Kind::kCreate:
        exists_ = true;
        bytes_.clear();
        synced_ = true;
        name_durable_ = false;
        break;
      case RecordedWrite::Kind::kWrite:
        if (bytes_.size() < e.offset + e.bytes.size()) bytes_.resize(e.offset + e.bytes.size());
        std::copy(e.bytes.begin(), e.bytes.end(), bytes_.begin() + e.offset);
        synced_ = false;
        break;
      case RecordedWrite::Kind::kSync:
        synced_ = true;
        break;
      case RecordedWrite::Kind::kSyncFolder:
        name_durable_ = exists_;
        removed_.reset();
        break;
      case RecordedWrite::Kind::kRemove:
        if (synced_) removed_ = bytes_;
        exists_ = false;
        break;
    }
  }

  Journals possible() const {
    Journals all;
    if (exists_) {
      all.push_back(bytes_);
      // Unsynced bytes may be missing, in part or all.
      if (!synced_) {
        for (size_t n : {size_t{0}, bytes_.size() / 2, bytes_.size() - 1}) {
          all.push_back(std::vector<uint8_t>(bytes_.begin(), bytes_.begin() + n));
        }
      }
    }
    if (!exists_ || !name_durable_) all.push_back(std::nullopt);
    if (removed_) all.push_back(removed_);
    return all;
  }

 private:
  bool exists_ = false;
  std::vector<uint8_t> bytes_;
  bool synced_ = true;
  bool name_durable_ = false;
  // Removed, but not yet durably: the name may still hold these bytes.
  JournalFile removed_;
};

// The sets of writes of a window (indexes into it) whose landing is tried.
std::vector<std::vector<size_t>> landing_sets(const std::vector<const RecordedWrite*>& window,
                                              const Span& system) {
  std::vector<std::vector<size_t>> sets;
  auto all_subsets_of = [](const std::vector<size_t>& items) {
    std::vector<std::vector<size_t>> subsets;
    for (size_t mask = 0; mask < (size_t{1} << items.size()); ++mask) {
      std::vector<size_t> s;
      for (size_t i = 0; i < items.size(); ++i) {
        if (mask & (size_t{1} << i)) s.push_back(items[i]);
      }
      subsets.push_back(s);
    }
    return subsets;
  };
  std::vector<size_t> everything, metadata, data;
  for (size_t i = 0; i < window.size(); ++i) {
    everything.push_back(i);
    (system.holds(*window[i]) ? metadata : data).push_back(i);
  }
  if (window.size() <= kAllSubsetsUpTo) return all_subsets_of(everything);
  std::vector<std::vector<size_t>> data_choices{{}, data};
  for (size_t d : data) {
    data_choices.push_back({d});
    std::vector<size_t> all_but;
    for (size_t e : data) {
      if (e != d) all_but.push_back(e);
    }
    data_choices.push_back(all_but);
  }
  if (metadata.size() > kAllSubsetsUpTo) metadata.resize(kAllSubsetsUpTo);
  for (const std::vector<size_t>& m : all_subsets_of(metadata)) {
    for (const std::vector<size_t>& d : data_choices) {
      std::vector<size_t> s = m;
      s.insert(s.end(), d.begin(), d.end());
      std::sort(s.begin(), s.end());
      sets.push_back(s);
    }
  }
  return sets;
}

std::string describe(size_t window, const std::vector<size_t>& landed) {
  std::string s = "window " + std::to_string(window) + ", writes landed:";
  for (size_t i : landed) s += " " + std::to_string(i);
  return s;
}

// Every state of one window, from the state its last sync made durable, with
// each journal the disk may hold by then.
void check_window(StateChecker& checker, const Disk& base,
                  const std::vector<const RecordedWrite*>& window, size_t number,
                  const Span& system, const Journals& journals) {
  auto check = [&](const Disk& disk, const std::string& how) {
    for (const JournalFile& j : journals) checker.check(disk, j, how);
  };
  for (const std::vector<size_t>& landed : landing_sets(window, system)) {
    Disk disk = base;
    for (size_t i : landed) apply(disk, *window[i]);
    check(disk, describe(number, landed));
    bool overlapping = false;
    for (size_t a = 0; a < landed.size(); ++a) {
      for (size_t b = a + 1; b < landed.size(); ++b) {
        overlapping = overlapping || overlap(*window[landed[a]], *window[landed[b]]);
      }
    }
    if (!overlapping) continue;
    disk = base;
    for (auto i = landed.rbegin(); i != landed.rend(); ++i) apply(disk, *window[*i]);
    check(disk, describe(number, landed) + " (in reverse order)");
  }
  for (size_t t = 0; t < window.size(); ++t) {
    const RecordedWrite& torn = *window[t];
    std::vector<size_t> issued_before, all_others;
    for (size_t i = 0; i < window.size(); ++i) {
      if (i < t) issued_before.push_back(i);
      if (i != t) all_others.push_back(i);
    }
    for (uint32_t b = (torn.offset / kBlock + 1) * kBlock; b < torn.offset + torn.bytes.size();
         b += kBlock) {
      size_t cut = b - torn.offset;
      for (const std::vector<size_t>& landed : {issued_before, std::vector<size_t>{}, all_others}) {
        for (bool head : {true, false}) {
          Disk disk = base;
          for (size_t i : landed) apply(disk, *window[i]);
          if (head) {
            apply(disk, torn, 0, cut);
          } else {
            apply(disk, torn, cut, torn.bytes.size());
          }
          check(disk, describe(number, landed) + "; write " + std::to_string(t) + " torn at " +
                          std::to_string(b) + (head ? ", its start landed" : ", its end landed"));
        }
      }
    }
  }
}

class PowerLoss : public testing::TestWithParam<Workload> {};

TEST_P(PowerLoss, EveryStateAPowerLossCanLeaveIsSound) {
  const Workload& w = GetParam();
  const Recorded r = record_run(w);
  ASSERT_NE(r.before, r.done) << "the run wrote nothing\n" << r.out;
  const Span system = system_track_of(r.before);
  StateChecker checker(r);
  Disk durable = r.before;
  std::vector<const RecordedWrite*> window;
  JournalModel journal;
  // Within a window, where the journal changed: the writes issued by then
  // and what the journal's name could hold just before the change.
  std::vector<std::pair<size_t, Journals>> journal_changes;
  size_t windows = 0, writes = 0, journal_events = 0;
  auto close_window = [&] {
    for (const auto& [issued, journals] : journal_changes) {
      std::vector<const RecordedWrite*> prefix(window.begin(), window.begin() + issued);
      check_window(checker, durable, prefix, windows, system, journals);
    }
    check_window(checker, durable, window, windows++, system, journal.possible());
    for (const RecordedWrite* write : window) apply(durable, *write);
    window.clear();
    journal_changes.clear();
  };
  for (const RecordedWrite& event : r.record) {
    if (event.path != kDisk) {
      journal_changes.push_back({window.size(), journal.possible()});
      journal.apply(event);
      ++journal_events;
    } else if (event.sync) {
      close_window();
    } else {
      window.push_back(&event);
      ++writes;
    }
  }
  close_window();
  ASSERT_EQ(durable, r.done);
  std::printf("%s: %zu writes, %zu syncs, %zu journal events, %s\n", w.name.c_str(), writes,
              windows - 1, journal_events, checker.summary().c_str());
  RecordProperty("states", static_cast<int>(checker.states()));
}

// Workload fixtures. Files span several tracks and end inside sectors.
Disk disk_2d_with_files() {
  ImageBuilder b(MediaType::k2D, "POWER");
  b.add_file("A.DAT", pattern_bytes(5000, 1));
  b.add_file("KEEP.BAS", pattern_bytes(3000, 2));
  b.add_file("B.DAT", pattern_bytes(9000, 3));
  b.add_file("CODE.BIN", pattern_bytes(700, 4), kAttrBinary, 0xC000);
  b.add_file("LOCK.DAT", pattern_bytes(600, 5), kAttrWriteProtect);
  return b.bytes();
}

Disk disk_2hd_with_files() {
  ImageBuilder b(MediaType::k2HD, "POWER");
  b.add_file("A.DAT", pattern_bytes(14000, 1));
  b.add_file("KEEP.BAS", pattern_bytes(7000, 2));
  b.add_file("B.DAT", pattern_bytes(300, 3));
  return b.bytes();
}

// Deletes the entries in these slots and frees their chains; the clusters
// keep their data.
void delete_entries(ImageBuilder& b, std::initializer_list<size_t> slots) {
  for (size_t i : slots) {
    uint8_t* e = b.entry(i);
    for (uint8_t c = e[kEntryStartClusterOffset]; c < kFatLinkLimit;) {
      uint8_t next = b.fat(c);
      b.set_fat(c, kFatFree);
      c = next;
    }
    e[0] = kEntryDeleted;
  }
}

// Adds a file FILL that takes every free cluster but `left`.
void fill_all_but(ImageBuilder& b, uint64_t left, uint8_t seed) {
  uint64_t free_clusters = 0;
  for (unsigned c = 0; c <= last_cluster(b.geometry()); ++c) {
    free_clusters += b.fat(static_cast<uint8_t>(c)) == kFatFree;
  }
  uint64_t cluster_bytes = uint64_t{b.geometry().sectors_per_cluster} * kSectorSize;
  b.add_file("FILL", pattern_bytes((free_clusters - left) * cluster_bytes, seed));
}

// Deleted entries between live ones, and freed clusters that still hold data.
Disk disk_with_holes() {
  ImageBuilder b(MediaType::k2D, "HOLES");
  b.add_file("A.DAT", pattern_bytes(2000, 1));
  b.add_file("GONE1.DAT", pattern_bytes(3000, 2));
  b.add_file("B.DAT", pattern_bytes(2500, 3));
  b.add_file("GONE2.DAT", pattern_bytes(100, 4));
  b.add_file("C.DAT", pattern_bytes(4000, 5));
  delete_entries(b, {1, 3});
  return b.bytes();
}

// A cluster that links to itself, a file whose chain loops, and a chain no
// entry reaches.
Disk disk_to_repair() {
  ImageBuilder b(MediaType::k2D, "REPAIR");
  b.add_file("KEEP.BAS", pattern_bytes(3000, 1));                  // 1, 2
  uint8_t loop = *b.add_file("LOOP.DAT", pattern_bytes(5000, 2));  // 3, 4, 5
  b.set_fat(static_cast<uint8_t>(loop + 2), loop);                 // 5 -> 3
  b.add_file("SELF.DAT", pattern_bytes(100, 3));                   // 6
  b.set_fat(6, 6);
  b.add_file("LOST.DAT", pattern_bytes(4000, 4));  // 7, 8
  b.entry(3)[0] = kEntryNeverUsed;                 // ends the directory: 7 and 8 float
  return b.bytes();
}

// Every cluster in use but one, so that a replacement must reuse the
// replaced file's clusters.
Disk full_disk_2d() {
  ImageBuilder b(MediaType::k2D, "FULL");
  b.add_file("A.DAT", pattern_bytes(5000, 1));  // 1 to 3
  b.add_file("KEEP.BAS", pattern_bytes(3000, 2));
  b.add_file("FILL", pattern_bytes((157 - 6) * 2048, 3));
  return b.bytes();
}

// Every cluster in use, on 2HD, where a cluster is a whole track of 26
// sectors.
Disk full_disk_2hd() {
  ImageBuilder b(MediaType::k2HD, "FULL");
  b.add_file("A.DAT", pattern_bytes(14000, 1));  // 3 clusters
  b.add_file("KEEP.BAS", pattern_bytes(7000, 2));
  fill_all_but(b, 0, 3);
  return b.bytes();
}

// A directory of many small files with holes near its start, so that CLEAN
// moves most entries up across the 512-byte blocks of the DiskFile, on a
// nearly full disk.
Disk directory_with_early_holes(MediaType media) {
  ImageBuilder b(media, "HOLES");
  for (int i = 0; i < 48; ++i) {
    b.add_file("F" + std::to_string(i) + ".DAT", pattern_bytes(300 + 7 * i, uint8_t(i)));
  }
  fill_all_but(b, 1, 99);  // so that few clusters are filled
  delete_entries(b, {0, 2, 3, 17, 33});
  return b.bytes();
}

// Four files of three clusters and four free clusters: each replacement
// fits once the deletions before it are written back.
Disk nearly_full_disk_2d() {
  ImageBuilder b(MediaType::k2D, "NEARLY");
  for (int i = 1; i <= 4; ++i) {
    b.add_file("R" + std::to_string(i) + ".DAT", pattern_bytes(5000, static_cast<uint8_t>(i)));
  }
  b.add_file("KEEP.BAS", pattern_bytes(3000, 5));
  b.add_file("FILL", pattern_bytes((157 - 14 - 4) * 2048, 6));
  return b.bytes();
}

const Files kHostFiles = {
    {"A.DAT", pattern_bytes(6500, 11)},    {"N1.DAT", pattern_bytes(2049, 12)},
    {"N2.DAT", pattern_bytes(9000, 13)},   {"N3.DAT", pattern_bytes(1, 14)},
    {"CODE.BIN", pattern_bytes(2100, 15)}, {"B.DAT", pattern_bytes(3000, 16)},
    {"BIG.DAT", pattern_bytes(40000, 17)}, {"R1.DAT", pattern_bytes(6000, 18)},
    {"R2.DAT", pattern_bytes(5500, 19)},   {"R3.DAT", pattern_bytes(4200, 20)},
    {"R4.DAT", pattern_bytes(6100, 21)},
};

const Workload kWorkloads[] = {
    {"save_new_files", disk_2d_with_files, {"SAVE", "N*.DAT"}, kHostFiles},
    {"save_replacing_2d", disk_2d_with_files, {"SAVE", "A.DAT", "N1.DAT"}, kHostFiles},
    {"save_replacing_2hd", disk_2hd_with_files, {"SAVE", "A.DAT", "N2.DAT"}, kHostFiles},
    {"save_replacing_on_a_full_disk", full_disk_2d, {"SAVE", "A.DAT"}, kHostFiles},
    {"save_replacing_on_a_full_disk_2hd", full_disk_2hd, {"SAVE", "A.DAT"}, kHostFiles},
    {"save_replacing_files_on_a_nearly_full_disk",
     nearly_full_disk_2d,
     {"SAVE", "R*.DAT"},
     kHostFiles},
    {"bsave_replacing", disk_2d_with_files, {"BSAVE", "CODE.BIN,&HC000"}, kHostFiles},
    // LOCK.DAT is left out: a refused KILL fails the run and writes nothing.
    {"kill", disk_2d_with_files, {"KILL", "A.DAT", "B.DAT"}},
    {"name", disk_2d_with_files, {"NAME", "B.DAT", "Z.DAT"}},
    {"chmod_file_and_volume",
     disk_2d_with_files,
     {"SHELL"},
     {},
     {"CHMOD +P KEEP.BAS", "CHMOD 80 :", "EXIT"}},
    {"chkdsk_repairs", disk_to_repair, {"CHKDSK"}},
    {"clean", disk_with_holes, {"CLEAN"}},
    {"clean_moving_entries_across_blocks",
     [] { return directory_with_early_holes(MediaType::k2D); },
     {"CLEAN"}},
    {"clean_moving_entries_across_blocks_2hd",
     [] { return directory_with_early_holes(MediaType::k2HD); },
     {"CLEAN", "E5"}},
    {"shell_kill_then_clean", disk_2d_with_files, {"SHELL"}, {}, {"KILL A.DAT", "CLEAN", "EXIT"}},
    {"shell_kill_save_exit",
     disk_2d_with_files,
     {"SHELL"},
     kHostFiles,
     {"KILL B.DAT", "SAVE BIG.DAT", "EXIT"}},
    {"shell_kill_sync_save_exit",
     disk_2d_with_files,
     {"SHELL"},
     kHostFiles,
     {"KILL B.DAT", "SYNC", "SAVE BIG.DAT", "EXIT"}},
};

INSTANTIATE_TEST_SUITE_P(Workloads, PowerLoss, testing::ValuesIn(kWorkloads),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vfimg::test
