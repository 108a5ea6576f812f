// Writes the seed corpus of the fuzz targets into the folder given: small
// DiskFiles made by the image builder, each with only the tracks its case
// needs, behind a command script.
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "fs/fat.h"
#include "fs/image_builder.h"

namespace {

using namespace vfimg;

// Drops every track but the system track and those holding the clusters given.
void keep_only(ImageBuilder& b, const std::vector<uint8_t>& clusters) {
  const DiskGeometry& g = b.geometry();
  std::set<std::pair<int, int>> keep{{g.fat_start.head, g.fat_start.cylinder}};
  for (uint8_t c : clusters) {
    SectorAddress a;
    if (cluster_to_sector(g, c, &a)) keep.insert({a.head, a.cylinder});
  }
  for (int c = 0; c <= g.max_cylinder; ++c) {
    for (int h = 0; h <= g.max_head; ++h) {
      if (!keep.count({h, c})) b.remove_track(static_cast<uint8_t>(h), static_cast<uint8_t>(c));
    }
  }
}

std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

void write_seed(const std::string& dir, const std::string& name, uint8_t image_selector,
                const std::string& script, const std::vector<uint8_t>& disk) {
  std::vector<uint8_t> seed{image_selector};
  seed.insert(seed.end(), script.begin(), script.end());
  seed.push_back(0);
  seed.insert(seed.end(), disk.begin(), disk.end());
  std::FILE* f = std::fopen((dir + "/" + name).c_str(), "wb");
  if (f == nullptr) return;
  std::fwrite(seed.data(), 1, seed.size(), f);
  std::fclose(f);
}

const char* kScripts[] = {
    "FILES\nFILES \"*.BAS\" *\n",
    "CHKDSK /V\nCHKDSK\n",
    "LOAD \"*.*\"\nBLOAD \"*.*\"\n",
    "SAVE A.BAS,P\nBSAVE B.BIN,&HC000\nSAVE EMPTY\nFILES\n",
    "KILL \"*.*\"\nNAME A.BAS Z.BAS\n",
    "CHMOD +P-E \"*.*\"\nCHMOD 80 :\nCHMOD * \"*.*\"\n",
    "READ DIR OUT\nREAD 5 OUT\nREAD 1,18,13 OUT\nWRITE 3 S.RAW\nWRITE FAT S.RAW\n",
    "CLEAN E5\nFILES\n",
    "SHELL\nFILES\nSYNC\nKILL A.BAS\nEXIT\n",
    "BSAVE BIG.BIN\nSAVE BIG.BIN\nCLEAN\nFILES\n",
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make-fuzz-corpus FOLDER\n");
    return 2;
  }
  std::string dir = argv[1];
  std::vector<std::pair<std::string, std::vector<uint8_t>>> disks;

  ImageBuilder healthy(MediaType::k2D, "HEALTHY");
  healthy.add_file("A.BAS", bytes_of("10 PRINT 1\r\n"));
  healthy.add_file("B.BIN", std::vector<uint8_t>(2100, 0x5A), 0, 0xC000);
  healthy.add_file("P.TXT", bytes_of("protected"), 0x10);
  keep_only(healthy, {1, 2, 3, 4});
  disks.push_back({"2d_files", healthy.bytes()});

  ImageBuilder loop(MediaType::k2DD, "LOOP");
  loop.set_entry(0, "LOOP.BAS", 0, 4);
  loop.set_fat(4, 5);
  loop.set_fat(5, 4);
  loop.set_fat(9, 9);  // points to itself
  keep_only(loop, {4, 5, 9});
  disks.push_back({"2dd_loop", loop.bytes()});

  ImageBuilder floating(MediaType::k2HD, "FLOAT");
  floating.add_file("A.BAS", bytes_of("10 END\r\n"));
  floating.set_fat(20, 21);
  floating.set_fat(21, 0xC3);
  floating.set_fat(30, 31);
  floating.set_fat(31, 30);  // a floating cycle
  floating.set_entry(1, "BAD.DAT", 0, 0xFF);
  keep_only(floating, {1, 20, 21, 30, 31});
  disks.push_back({"2hd_floating", floating.bytes()});

  ImageBuilder odd(MediaType::k2D, "ODD");
  odd.add_file("A.BAS", std::vector<uint8_t>(600, 'x'));
  odd.set_sector_data_size({0, 0, 10}, 512);
  odd.set_sector_count(1, 0, 0);
  odd.set_fat(2, 0xC9);
  odd.set_fat_copy(2, 7, 0x00);
  keep_only(odd, {1, 2});
  disks.push_back({"2d_odd_sectors", odd.bytes()});

  // Every cluster on a dropped track is taken, so CLEAN reaches its directory pass.
  ImageBuilder tidy(MediaType::k2D, "TIDY");
  tidy.add_file("A.BAS", bytes_of("10 END\r\n"));
  tidy.add_file("B.BIN", bytes_of("xy"), 0, 0x9000);
  tidy.entry(0)[0] = 0x00;  // deleted
  for (unsigned c = 4; c <= last_cluster(tidy.geometry()); ++c) {
    if (c != 74 && c != 75) tidy.set_fat(static_cast<uint8_t>(c), 0xC1);
  }
  keep_only(tidy, {1, 2, 3});
  disks.push_back({"2d_tidy", tidy.bytes()});

  // A directory with no free slot and a disk with no free cluster.
  ImageBuilder full(MediaType::k2D, "FULL");
  for (size_t i = 0; i < 192; ++i) full.set_entry(i, "F" + std::to_string(i), 0, 0xFF);
  for (unsigned c = 0; c <= last_cluster(full.geometry()); ++c) {
    if (full.fat(static_cast<uint8_t>(c)) == 0xFF) full.set_fat(static_cast<uint8_t>(c), 0xC1);
  }
  keep_only(full, {});
  disks.push_back({"2d_full", full.bytes()});

  ImageBuilder protect(MediaType::k2D, "RO");
  protect.add_file("A.BAS", bytes_of("x"));
  protect.set_write_protect(0x10);
  keep_only(protect, {1});
  ImageBuilder second(MediaType::k2HD, "SECOND");
  second.add_file("B.BIN", std::vector<uint8_t>(10, 1), 0, 0x100);
  keep_only(second, {1});
  disks.push_back({"two_images", join_images({protect.bytes(), second.bytes()})});

  int n = 0;
  for (const auto& [name, disk] : disks) {
    for (const char* script : kScripts) {
      write_seed(dir, name + "_" + std::to_string(n++), name == "two_images" ? 1 : 0, script, disk);
    }
  }
  return 0;
}
