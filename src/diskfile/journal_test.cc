// The rollback journal: its bytes, and what an open does with each kind of
// journal it finds beside the DiskFile.
#include "diskfile/journal.h"

#include <gtest/gtest.h>

#include "host/memory_host.h"
#include "support/fault_host.h"

namespace vfimg {
namespace {

// MemoryHost keeps files in a map keyed by path, so this name and `journal_path(kDisk)` are all
// that ties a DiskFile to its journal in these tests.
constexpr const char* kDisk = "d.d88";

std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// A DiskFile of 64 bytes of 'o', and the journal of a write-back that turns
// bytes 8-11 into "NEW!" and 40-41 into "XY", for the file `host` holds.
struct Fixture {
  MemoryHost host;
  Journal journal;
  Fixture() {
    host.files[kDisk] = std::vector<uint8_t>(64, 'o');
    // The id can only be asked of an open handle, so the file must exist first. The handle is
    // closed again so that later `open_handles()` checks count only what the code under test left
    // open.
    FileHandle h = host.open(kDisk, OpenMode::kRead);
    journal.file_id = host.file_id(h);
    host.close(h);
    journal.disk_length = 64;
    // The old bytes must equal what the 64-byte file holds at 8-11 and 40-41, or recovery would
    // take the journal for a stale one.
    journal.regions = {{8, bytes_of("oooo"), bytes_of("NEW!")},
                       {40, bytes_of("oo"), bytes_of("XY")}};
  }
  // The DiskFile part way through the write-back: the first region written.
  void write_first_region() { std::copy_n("NEW!", 4, host.files[kDisk].begin() + 8); }
  // Puts the bytes straight into the host's map, bypassing `write_journal`, so a test can plant
  // torn or foreign journals.
  void place(const std::vector<uint8_t>& journal_bytes) {
    host.files[journal_path(kDisk)] = journal_bytes;
  }
  // The handle stays the caller's: it is opened and closed here, and `recover_journal` only
  // borrows it.
  JournalRecovery recover(StringOutput& out, bool writable = true) {
    FileHandle h = host.open(kDisk, writable ? OpenMode::kReadWrite : OpenMode::kRead);
    JournalRecovery r = recover_journal(host, kDisk, h, writable, out, "vfimg");
    host.close(h);
    return r;
  }
};

TEST(Journal, BytesGoBackAndForth) {
  Fixture f;
  std::optional<Journal> back = decode_journal(encode_journal(f.journal));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->file_id, f.journal.file_id);
  EXPECT_EQ(back->disk_length, 64u);
  ASSERT_EQ(back->regions.size(), 2u);
  // The second region is the telling one: it is found only if the first region's two 4-byte runs
  // were stepped over correctly.
  EXPECT_EQ(back->regions[1].offset, 40u);
  EXPECT_EQ(back->regions[1].before, bytes_of("oo"));
  EXPECT_EQ(back->regions[1].after, bytes_of("XY"));
}

TEST(Journal, EveryCutOrChangedByteMakesItUnfinished) {
  Fixture f;
  const std::vector<uint8_t> whole = encode_journal(f.journal);
  // Starts at 0, so the empty file counts as cut short too, and runs through the trailing hash,
  // whose own bytes must not change either.
  for (size_t n = 0; n < whole.size(); ++n) {
    EXPECT_FALSE(decode_journal({whole.begin(), whole.begin() + static_cast<long>(n)})) << n;
    std::vector<uint8_t> changed = whole;
    // FNV-1a maps different states to different states at each step, so one changed byte before
    // the hash always gives another hash.
    changed[n] ^= 0x01;
    EXPECT_FALSE(decode_journal(changed)) << "byte " << n << " changed";
  }
  std::vector<uint8_t> longer = whole;
  longer.push_back(0);
  EXPECT_FALSE(decode_journal(longer));
}

TEST(Journal, WrittenOnlyWhereNothingHasItsName) {
  Fixture f;
  std::string reason;
  ASSERT_TRUE(write_journal(f.host, kDisk, f.journal, reason)) << reason;
  EXPECT_EQ(f.host.files[journal_path(kDisk)], encode_journal(f.journal));
  EXPECT_EQ(f.host.count_calls("sync " + journal_path(kDisk)), 1);
  EXPECT_EQ(f.host.count_calls("sync_folder " + journal_path(kDisk)), 1);
  // A second journal, or anything else of that name, is never written over.
  f.host.files[journal_path(kDisk)] = bytes_of("someone else's");
  // The cleanup after a failure must spare a file this call did not create.
  EXPECT_FALSE(write_journal(f.host, kDisk, f.journal, reason));
  EXPECT_EQ(f.host.files[journal_path(kDisk)], bytes_of("someone else's"));
}

TEST(Journal, FailedWriteLeavesNoJournal) {
  // One round for each step: create, write, sync, close, sync the folder. Even at the last, when
  // the journal is already whole, it must be removed again.
  for (long call = 1; call <= 5; ++call) {
    SCOPED_TRACE("call " + std::to_string(call));
    Fixture f;
    FaultHost faults(f.host);
    faults.fail_at(call, Fault::kError);
    std::string reason;
    EXPECT_FALSE(write_journal(faults, kDisk, f.journal, reason));
    EXPECT_FALSE(reason.empty());
    EXPECT_EQ(f.host.files.count(journal_path(kDisk)), 0u);
    EXPECT_EQ(f.host.open_handles(), 0);
  }
}

// What an open finds beside the DiskFile, and what it does with it.
struct RecoveryCase {
  // Also becomes the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  std::string name;
  // Runs on a fresh Fixture before recovery; changes to `f.journal` count only if made before it
  // is encoded and placed.
  std::function<void(Fixture&)> arrange;
  JournalRecovery result;
  std::string disk_after;  // the DiskFile's 64 bytes, '.' for 'o'
  std::string message;     // part of the line on the error stream ("" for none)
};

std::string shown(const std::vector<uint8_t>& disk) {
  std::string s(disk.begin(), disk.end());
  for (char& c : s) c = c == 'o' ? '.' : c;
  return s;
}

const std::string kOld(64, '.');
// 8 + 4 + 52 = 64 bytes: the first region is new, while the second, at 40-41, is still old.
const std::string kHalfWritten = std::string(8, '.') + "NEW!" + std::string(52, '.');

class Recovery : public testing::TestWithParam<RecoveryCase> {};

TEST_P(Recovery, LeavesTheFileAndTheJournalAsItShould) {
  const RecoveryCase& c = GetParam();
  Fixture f;
  c.arrange(f);
  StringOutput out;
  EXPECT_EQ(f.recover(out), c.result) << out.err_text;
  EXPECT_EQ(shown(f.host.files[kDisk]), c.disk_after);
  // Searching for an empty string succeeds in any text, so silence needs its own check.
  if (c.message.empty()) {
    EXPECT_EQ(out.err_text, "");
  } else {
    EXPECT_NE(out.err_text.find(c.message), std::string::npos) << out.err_text;
  }
  EXPECT_EQ(out.out_text, "");
  // A failed recovery must leave the journal for a later open to use.
  bool kept = c.result == JournalRecovery::kFailed && c.name != "NoJournal";
  EXPECT_EQ(f.host.files.count(journal_path(kDisk)), kept ? 1u : 0u);
  EXPECT_EQ(f.host.open_handles(), 0);
}

// The cases copy `kOld` and `kHalfWritten` during start-up, so those strings must stay defined
// above this table.
const RecoveryCase kRecoveryCases[] = {
    {"NoJournal", [](Fixture&) {}, JournalRecovery::kNone, kOld, ""},
    {"CutShortWriteBackIsRolledBack",
     [](Fixture& f) {
       f.place(encode_journal(f.journal));
       f.write_first_region();
     },
     JournalRecovery::kRolledBack, kOld,
     "vfimg: d.d88: rolled back a write-back that was cut short"},
    {"WholeWriteBackWhoseJournalStayedIsRolledBack",
     [](Fixture& f) {
       f.place(encode_journal(f.journal));
       f.write_first_region();
       // Every region now holds its new bytes, yet the journal's presence alone decides: the
       // write-back is undone.
       std::copy_n("XY", 2, f.host.files[kDisk].begin() + 40);
     },
     JournalRecovery::kRolledBack, kOld, "rolled back"},
    {"JournalBeforeAnyWriteChangesNothing", [](Fixture& f) { f.place(encode_journal(f.journal)); },
     JournalRecovery::kRolledBack, kOld, "rolled back"},
    {"UnfinishedJournalIsDiscarded",
     [](Fixture& f) {
       std::vector<uint8_t> j = encode_journal(f.journal);
       // Half the bytes lose the trailing hash. The DiskFile is still all old, as a journal is
       // finished before the first write to it.
       j.resize(j.size() / 2);
       f.place(j);
     },
     JournalRecovery::kDiscarded, kOld, "discarded an unfinished journal"},
    {"JournalOfAnotherFileIsRemovedUnused",
     [](Fixture& f) {
       // Changed before encoding, so the hash holds and only the id can give the mismatch. The
       // half-written file must then stay as it is.
       f.journal.file_id = "another";
       f.place(encode_journal(f.journal));
       f.write_first_region();
     },
     JournalRecovery::kDiscarded, kHalfWritten, "not this file's"},
    {"JournalOfAnotherLengthIsRemovedUnused",
     [](Fixture& f) {
       f.journal.disk_length = 65;
       f.place(encode_journal(f.journal));
       f.write_first_region();
     },
     JournalRecovery::kDiscarded, kHalfWritten, "not this file's"},
    {"FileWrittenSinceMakesTheJournalStale",
     [](Fixture& f) {
       f.place(encode_journal(f.journal));
       f.write_first_region();
       // Offset 9 is the second byte of the first region, where only 'o' or 'E' would fit. One
       // foreign byte rejects the whole journal, so 'N', 'W' and '!' stay too.
       f.host.files[kDisk][9] = 'Z';  // neither the old nor the new byte
     },
     JournalRecovery::kDiscarded, std::string(8, '.') + "NZW!" + std::string(52, '.'),
     "not this file's"},
    {"UnreadableJournalFailsTheOpen",
     [](Fixture& f) {
       f.place(encode_journal(f.journal));
       // Growing the file keeps the valid journal at its start, yet the size alone must make this
       // a failure, not a discarded journal.
       f.host.files[journal_path(kDisk)].resize(65LL << 20);
     },
     JournalRecovery::kFailed, kOld, "too large to be a journal"},
};

INSTANTIATE_TEST_SUITE_P(Journal, Recovery, testing::ValuesIn(kRecoveryCases),
                         [](const auto& info) { return info.param.name; });

TEST(Journal, ReadOnlyOpenRollsBackThroughASecondHandle) {
  Fixture f;
  f.place(encode_journal(f.journal));
  f.write_first_region();
  StringOutput out;
  // The handle passed in can only read, so the old bytes must go through another one.
  EXPECT_EQ(f.recover(out, false), JournalRecovery::kRolledBack) << out.err_text;
  EXPECT_EQ(shown(f.host.files[kDisk]), kOld);
  EXPECT_TRUE(f.host.misuse.empty());
}

TEST(Journal, AnythingButAnOrdinaryFileIsLeftAloneAndFailsTheOpen) {
  Fixture f;
  f.place(encode_journal(f.journal));
  f.write_first_region();
  FaultHost faults(f.host);
  // Calls are counted from the FaultHost's creation: the open below is call 1, so call 2 is the
  // first one `recover_journal` makes.
  faults.fail_at(2, Fault::kError);  // file_kind says it cannot tell: kOther
  FileHandle h = faults.open(kDisk, OpenMode::kReadWrite);
  StringOutput out;
  EXPECT_EQ(recover_journal(faults, kDisk, h, true, out, "vfimg"), JournalRecovery::kFailed);
  faults.close(h);
  EXPECT_NE(out.err_text.find("no ordinary file"), std::string::npos) << out.err_text;
  EXPECT_EQ(shown(f.host.files[kDisk]), kHalfWritten);
  EXPECT_EQ(f.host.files.count(journal_path(kDisk)), 1u);
}

// A failing host call never costs the journal while it is still needed: the
// open either rolls back whole or fails with the journal kept, and a later
// open rolls back.
TEST(Journal, FailingCallsNeverLoseAJournalStillNeeded) {
  bool reached_end = false;
  // Each round fails one call later, until a round ends without its fault firing; the bound of 100
  // only stops an endless loop.
  for (long call = 1; !reached_end && call < 100; ++call) {
    SCOPED_TRACE("call " + std::to_string(call));
    Fixture f;
    f.place(encode_journal(f.journal));
    f.write_first_region();
    FaultHost faults(f.host);
    FileHandle h = faults.open(kDisk, OpenMode::kReadWrite);
    // Counted from the calls already made, so the open above is never the one that fails.
    faults.fail_at(faults.calls() + call, Fault::kError);
    StringOutput out;
    JournalRecovery r = recover_journal(faults, kDisk, h, true, out, "vfimg");
    // Must be read before the close below, which also goes through `faults` and could set off a
    // fault that recovery never met.
    reached_end = !faults.fired();
    faults.close(h);
    if (r == JournalRecovery::kRolledBack) {
      EXPECT_EQ(shown(f.host.files[kDisk]), kOld);
      EXPECT_EQ(f.host.files.count(journal_path(kDisk)), 0u);
      continue;
    }
    // Neither `kNone` nor `kDiscarded` will do: both would let the open go on with a half-written
    // file.
    EXPECT_EQ(r, JournalRecovery::kFailed);
    EXPECT_FALSE(out.err_text.empty());
    ASSERT_EQ(f.host.files.count(journal_path(kDisk)), 1u);
    StringOutput again;
    // Runs on the plain host, like a later open without faults. The first try may have restored
    // some regions already, which is fine since old and new bytes may be mixed.
    EXPECT_EQ(f.recover(again), JournalRecovery::kRolledBack) << again.err_text;
    EXPECT_EQ(shown(f.host.files[kDisk]), kOld);
  }
  // Shows that the loop ended because every call had its turn, not because it hit the bound.
  EXPECT_TRUE(reached_end);
}

}  // namespace
}  // namespace vfimg
