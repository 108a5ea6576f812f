/*
 * Builds small images in memory, mounts them and checks the cells of cluster_map against FAT
 * chains whose cluster numbers are known beforehand. One test takes a sound image; the other
 * plants faults with set_fat after the files are added and before the mount. The builder's bytes
 * go through Mounted, whose MountState cluster_map then reads.
 */
#include "fs/cluster_map.h"

#include <gtest/gtest.h>

#include "fs/directory.h"
#include "fs/image_builder.h"
#include "fs/mount.h"
#include "host/memory_host.h"

namespace vfimg {
namespace {

struct Mounted {
  explicit Mounted(const std::vector<uint8_t>& bytes) {
    host.files["disk"] = bytes;
    m.host = &host;
    m.disk_handle = host.open("disk", OpenMode::kReadWrite);
    EXPECT_TRUE(mount_image(m, 1));
  }
  // m holds a pointer to this member, so a Mounted has to stay where it was built: a copy's m
  // would still point at the first one's host.
  MemoryHost host;
  MountState m;
};

std::vector<uint8_t> data(size_t n) { return std::vector<uint8_t>(n, 0x41); }

TEST(ClusterMap, NamesTheFileOfEachClusterInChainOrder) {
  ImageBuilder b(MediaType::k2D);
  b.add_file("ONE.BAS", data(100));          // cluster 1
  // A 2D cluster is 8 sectors of 256 bytes, so 3 * 2048 bytes fill three clusters exactly.
  b.add_file("TWO.BIN", data(3 * 2048), 1);  // clusters 2, 3, 4
  Mounted d(b.bytes());
  ClusterMap map = cluster_map(d.m);
  ASSERT_EQ(map.cells.size(), 160u);
  EXPECT_EQ(map.clusters_per_side, 2u);
  EXPECT_EQ(map.cells[0].use, ClusterUse::kReserved);
  EXPECT_EQ(map.cells[1].use, ClusterUse::kFile);
  EXPECT_EQ(map.cells[1].slot, 0);
  for (int c = 2; c <= 4; ++c) {
    EXPECT_EQ(map.cells[c].slot, 1);
    EXPECT_EQ(map.cells[c].position, c - 2);
  }
  EXPECT_EQ(map.cells[5].use, ClusterUse::kFree);
  // 2D: cluster 3 is head 1, cylinder 0, record 9.
  EXPECT_EQ(map.cells[3].first.head, 1);
  EXPECT_EQ(map.cells[3].first.cylinder, 0);
  EXPECT_EQ(map.cells[3].first.record, 9);
  for (const ClusterCell& cell : map.cells) EXPECT_TRUE(cell.faults.empty());
}

TEST(ClusterMap, MarksTheClustersOfTheCheckFindings) {
  ImageBuilder b(MediaType::k2D);
  b.add_file("A.BAS", data(3000));  // clusters 1, 2
  b.add_file("B.BAS", data(3000));  // clusters 3, 4
  b.add_file("C.BAS", data(100));   // cluster 5
  b.set_fat(4, 2);                  // B runs into A's cluster 2
  b.set_fat(5, 0xE5);               // C ends in an unknown mark
  b.set_fat(20, 21);                // a chain no entry reaches
  // 0xC1 ends the chain with one sector used, so 20 and 21 form a complete chain that lacks only
  // an entry.
  b.set_fat(21, 0xC1);
  b.set_fat(30, 30);  // a self link
  Mounted d(b.bytes());
  ClusterMap map = cluster_map(d.m);
  using F = std::vector<ChainFault>;
  // The fault is noted at both ends: at 4, which holds the link, and at 2, which two chains reach.
  EXPECT_EQ(map.cells[4].faults, F{ChainFault::kCrossLinked});
  EXPECT_EQ(map.cells[2].faults, F{ChainFault::kCrossLinked});
  EXPECT_EQ(map.cells[2].slot, 0);  // A reached it first
  EXPECT_EQ(map.cells[5].faults, F{ChainFault::kUnknownMark});
  EXPECT_TRUE(map.cells[20].floating_head);
  EXPECT_EQ(map.cells[20].use, ClusterUse::kLost);
  EXPECT_EQ(map.cells[21].use, ClusterUse::kLost);
  EXPECT_EQ(map.cells[21].lost_head, 20);
  EXPECT_EQ(map.cells[21].position, 1);
  EXPECT_TRUE(map.cells[30].self_link);
  // The map is read: the FAT stays as it was.
  EXPECT_EQ(d.m.fat_table[30], 30);
}

}  // namespace
}  // namespace vfimg
