// Built against the core library alone, with no source of the programs: a
// DiskFile made in memory is stored into, listed, read, emptied, checked and
// written back through the core's public face, and nothing is printed.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/vfimg_core.h"
#include "host/output.h"

namespace vfimg {
namespace {

TEST(CoreAlone, StoresListsReadsDeletesAndChecksInMemory) {
  StringOutput out;
  std::unique_ptr<core::DiskFile> disk = core::DiskFile::create(MediaType::k2D, "ALONE", out);
  ASSERT_EQ(disk->mount(1), core::MountResult::kOk);

  std::vector<uint8_t> data(300);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  core::StoreArgs args;
  args.name = core::pack("HELLO.TXT");
  ASSERT_EQ(disk->store(args, data), StoreResult::kOk);

  std::optional<size_t> slot = disk->find_live(core::pack("HELLO.TXT"));
  ASSERT_TRUE(slot.has_value());
  std::vector<core::Entry> entries = disk->entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].host_name, "HELLO.TXT");
  EXPECT_EQ(entries[0].sectors, 2u);

  core::ReadResult read = disk->read(*slot, core::ReadMode::kSectors);
  ASSERT_EQ(read.result, ExtractResult::kDone);
  ASSERT_EQ(read.bytes.size(), 512u);  // whole sectors, as LOAD reads them
  EXPECT_TRUE(std::equal(data.begin(), data.end(), read.bytes.begin()));

  EXPECT_EQ(disk->remove(*slot), core::EditResult::kOk);
  EXPECT_FALSE(disk->find_live(core::pack("HELLO.TXT")).has_value());
  EXPECT_TRUE(disk->check().empty());
  EXPECT_TRUE(disk->write_back());

  std::unique_ptr<core::DiskFile> again = core::DiskFile::from_bytes(disk->bytes(), out);
  ASSERT_EQ(again->mount(1), core::MountResult::kOk);
  EXPECT_FALSE(again->find_live(core::pack("HELLO.TXT")).has_value());
  EXPECT_EQ(out.out_text, "");
  EXPECT_EQ(out.err_text, "");
}

}  // namespace
}  // namespace vfimg
