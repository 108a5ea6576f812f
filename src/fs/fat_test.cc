/*
 * Checks cluster arithmetic and FAT walking on three disk geometries without building an image:
 * the inputs are hand-written addresses and a FatTable filled in memory. Each mapping is held to
 * fixed values, and the two are then run against each other, because a round trip alone would pass
 * with two errors that cancel out. Addresses read as head, cylinder, record, with records counted
 * from 1.
 */
#include "fs/fat.h"

#include <gtest/gtest.h>

namespace vfimg {
namespace {

struct ClusterCase {
  const DiskGeometry* g;
  unsigned cluster;
  bool on_disk;
  SectorAddress first;
};

// On 2D a track side holds two clusters of 8 records: cluster 74 is side 37, which is head 1 of
// cylinder 18. Clusters past the end return false but still yield the address the arithmetic
// gives, such as cylinder 40 for cluster 160.
TEST(ClusterToSector, MapsEveryMediaType) {
  const ClusterCase cases[] = {
      {&kGeometry2D, 0, true, {0, 0, 1}},      {&kGeometry2D, 1, true, {0, 0, 9}},
      {&kGeometry2D, 2, true, {1, 0, 1}},      {&kGeometry2D, 3, true, {1, 0, 9}},
      {&kGeometry2D, 74, true, {1, 18, 1}},    {&kGeometry2D, 159, true, {1, 39, 9}},
      {&kGeometry2D, 160, false, {0, 40, 1}},  {&kGeometry2DD, 159, true, {1, 79, 1}},
      {&kGeometry2DD, 80, true, {0, 40, 1}},   {&kGeometry2DD, 160, false, {0, 80, 1}},
      {&kGeometry2HD, 70, true, {0, 35, 1}},   {&kGeometry2HD, 153, true, {1, 76, 1}},
      {&kGeometry2HD, 154, false, {0, 77, 1}}, {&kGeometry2HD, 255, false, {1, 127, 1}},
  };
  for (const ClusterCase& c : cases) {
    SectorAddress out;
    EXPECT_EQ(cluster_to_sector(*c.g, static_cast<uint8_t>(c.cluster), &out), c.on_disk)
        << c.cluster;
    EXPECT_EQ(out, c.first) << c.cluster;
    // The output address is optional: a null pointer must give the same verdict.
    EXPECT_EQ(cluster_to_sector(*c.g, static_cast<uint8_t>(c.cluster), nullptr), c.on_disk);
  }
}

TEST(SectorToCluster, InvertsTheMapAndRefusesAddressesOffTheDisk) {
  struct Case {
    const DiskGeometry* g;
    SectorAddress a;
    uint8_t cluster;
  };
  const Case cases[] = {
      {&kGeometry2D, {1, 39, 16}, 159}, {&kGeometry2D, {0, 18, 8}, 72},
      {&kGeometry2D, {0, 18, 9}, 73},   {&kGeometry2D, {2, 0, 1}, 0xFF},
      {&kGeometry2D, {0, 0, 17}, 0xFF}, {&kGeometry2D, {0, 40, 1}, 0xFF},
      {&kGeometry2D, {0, 0, 0}, 0},     {&kGeometry2DD, {1, 2, 16}, 5},
      {&kGeometry2HD, {0, 35, 23}, 70}, {&kGeometry2HD, {1, 76, 26}, 153},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sector_to_cluster(*c.g, c.a), c.cluster)
        << int(c.a.head) << "," << int(c.a.cylinder) << "," << int(c.a.record);
  }
  for (const DiskGeometry* g : {&kGeometry2D, &kGeometry2DD, &kGeometry2HD}) {
    for (unsigned c = 0; c <= last_cluster(*g); ++c) {
      SectorAddress a;
      ASSERT_TRUE(cluster_to_sector(*g, static_cast<uint8_t>(c), &a));
      EXPECT_EQ(sector_to_cluster(*g, a), c);
    }
  }
}

TEST(NextSector, CarriesOneStepAtATime) {
  SectorAddress a{0, 5, 17};
  EXPECT_TRUE(next_sector(kGeometry2D, a));
  EXPECT_EQ(a, (SectorAddress{1, 5, 1}));
  a = {1, 39, 17};
  EXPECT_FALSE(next_sector(kGeometry2D, a));
  EXPECT_EQ(a, (SectorAddress{0, 40, 1}));
  a = {0, 3, 40};  // far past the track end: still only one step
  EXPECT_TRUE(next_sector(kGeometry2D, a));
  EXPECT_EQ(a, (SectorAddress{1, 3, 1}));
  a = {0, 3, 16};  // inside the track: unchanged
  EXPECT_TRUE(next_sector(kGeometry2D, a));
  EXPECT_EQ(a, (SectorAddress{0, 3, 16}));
  a = {1, 76, 27};
  EXPECT_FALSE(next_sector(kGeometry2HD, a));
  a = {2, 255, 1};  // a carry out of cylinder 255 is off the disk, not cylinder 0
  EXPECT_FALSE(next_sector(kGeometry2D, a));
  a = {255, 0, 17};  // nor does head 255 wrap round to head 0 of the same cylinder
  EXPECT_TRUE(next_sector(kGeometry2D, a));
  EXPECT_EQ(a, (SectorAddress{0, 1, 1}));
}

TEST(Chains, LengthAndFreeCount) {
  FatTable fat;
  fat.fill(kFatFree);
  // A start value that is not a link, here 0xFF and 0xC0, has no chain to count.
  EXPECT_EQ(chain_length(fat, 0xFF), 0);
  EXPECT_EQ(chain_length(fat, 0xC0), 0);
  fat[5] = 6;
  fat[6] = 0xC3;
  EXPECT_EQ(chain_length(fat, 5), 2);
  fat[9] = 0xC1;
  EXPECT_EQ(chain_length(fat, 9), 1);
  fat[7] = 7;  // links to itself
  // A loop has no end mark, so the count stops at 192, the number of link values from 0x00 to
  // 0xBF.
  EXPECT_EQ(chain_length(fat, 7), 192);

  fat.fill(kFatFree);
  EXPECT_EQ(count_free_clusters(fat, kGeometry2D), 160);
  EXPECT_EQ(count_free_clusters(fat, kGeometry2DD), 160);
  // The whole table is free here, so 154 shows that bytes past the last 2HD cluster are not
  // counted.
  EXPECT_EQ(count_free_clusters(fat, kGeometry2HD), 154);
  fat[0] = kFatReserved;
  // Cluster 153 is the last on 2HD; marking it and cluster 0 takes two from 154.
  fat[153] = 0xC1;
  EXPECT_EQ(count_free_clusters(fat, kGeometry2HD), 152);
  EXPECT_EQ(last_cluster(kGeometry2D), 159);
  EXPECT_EQ(last_cluster(kGeometry2HD), 153);
}

}  // namespace
}  // namespace vfimg
