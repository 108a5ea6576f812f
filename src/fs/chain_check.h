// The reading of the FAT that CHKDSK makes: the self-link pass, the walk of
// every file's chain against the UsageMap, and the clusters no entry reaches.
// CHKDSK repairs and prints as it goes; vfimg-disk's check runs the same walk
// on copies and only collects what it finds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "diskfile/mount_state.h"
#include "fs/fat.h"

namespace vfimg {

// Why a chain walk ended early, in the order the walk tests them.
enum class ChainFault : uint8_t {
  kIllegalStart,      // the start cluster is 0xC0 or more
  kLinkLost,          // the chain reaches a free cluster
  kSystemAreaLinked,  // the chain reaches a reserved cluster
  kUnknownMark,       // a FAT value 0xE0 to 0xFD
  kClusterOverrun,    // an end mark claiming more sectors than a cluster has
  kDiskOverrun,       // a link past the disk's last cluster
  kCrossLinked,       // a link into a cluster an earlier file claimed
  kLooped,            // a link back into the chain; the walk ends the chain there
};

// CHKDSK's words for a fault: "illigal start crustor", "link losted", ...
const char* chain_fault_words(ChainFault fault);

// What the walk reports as it goes. Every method has an empty default.
class ChainObserver {
 public:
  virtual ~ChainObserver() = default;
  // A cluster linked to itself; the pass has made it the end of its chain.
  virtual void self_link(uint8_t /*cluster*/) {}
  virtual void walk_begins(const uint8_t* /*entry*/) {}
  // Each value the walk takes: the start cluster, then each FAT value read.
  virtual void step(uint8_t /*value*/) {}
  // The walk of `entry` ends at `value` with `fault`; `from` is the cluster
  // whose FAT value `value` is, or -1 when it is the start cluster.
  virtual void fault(const uint8_t* /*entry*/, ChainFault /*fault*/, uint8_t /*value*/,
                     int /*from*/) {}
  // After every walk but one that ended at an illegal start cluster.
  virtual void walk_ends() {}
};

// One check over a FAT table and a UsageMap (256 bytes, one per cluster).
struct ChainCheck {
  FatTable& fat;   // cut in place: self links and loops end in a full cluster
  uint8_t* usage;  // the UsageMap
  const DiskGeometry& geometry;
  ChainObserver& observer;
};

// Cuts every cluster 0 to the last one whose FAT value is its own number: it
// gets the end mark of a full cluster (0xC0 plus the sectors per cluster).
void cut_self_links(ChainCheck& c);

// Walks the chain of a directory entry (byte 0 neither 0x00 nor 0xFF, or a
// made-up entry for a chain no entry reaches) against the usage map: reports
// the first fault, cuts a loop where the chain comes back (the cluster whose
// link leads back gets the end mark of a full cluster, so the file keeps every
// cluster it reached and nothing is left floating), and claims every cluster
// it reached (0xFF in the usage map). Takes at most 192 steps.
void walk_file_chain(ChainCheck& c, const uint8_t* entry);

// The self-link pass, the usage map started from the FAT, then the walk of
// every live entry of `m`'s directory in order. Afterwards the clusters 0 to
// the last one whose usage value is neither 0xFE nor 0xFF are reached by no
// entry.
void check_entry_chains(ChainCheck& c, const MountState& m);

// A finding of the read-only check.
struct ChainProblem {
  enum class Kind { kSelfLink, kFileFault, kLostChain } kind;
  std::string name;  // kFileFault: the entry's 10-column name as CHKDSK shows it
  ChainFault fault = ChainFault::kLinkLost;  // kFileFault
  uint8_t cluster = 0;                       // the cluster at fault, or the head of a lost chain
  int from = -1;                             // kFileFault: as ChainObserver::fault
  size_t entry_offset = 0;  // kFileFault: the entry's offset in the directory buffer
};

// CHKDSK's findings for the mounted image, without changing anything: the
// same passes run on copies of the FAT table, and each chain no entry
// reaches is reported once by its head and then claimed.
std::vector<ChainProblem> check_chains_read_only(const MountState& m);

// Where a finding lies in the DiskFile: the byte of FAT copy 1 at fault (the
// self-linked cluster, the head of a lost chain, the cluster whose value is
// bad) or, for a bad start cluster, that byte of the entry; 0 when the mount's
// kept copy of the FAT and directory track cannot place it.
size_t problem_offset(const MountState& m, const ChainProblem& p);

// One line (no line end) saying what a finding is, as vfimg-disk check shows
// it: "file \"NAME  .BAS\": chain comes back to cluster 9 (CHKDSK: link
// looped)".
std::string problem_text(const ChainProblem& p);

// The cluster at which the floating chain holding `cluster` begins, found in
// the usage map `usage` over clusters 0 to `last`: the search steps back to the
// lowest-numbered cluster linking to the current one until none does. On a
// cycle it steps out through the lowest-numbered cluster that enters the cycle
// from outside; a cycle that nothing enters has its lowest-numbered cluster as
// head. Always ends.
uint8_t find_chain_head(const uint8_t* usage, uint8_t last, uint8_t cluster);

// The lowest-numbered cluster in 0..last whose usage value links to `target`,
// or -1.
int lowest_link_to(const uint8_t* usage, uint8_t last, uint8_t target);

}  // namespace vfimg
