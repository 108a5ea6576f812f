// Builds DiskImages in memory: formatted, empty N88-DiskBASIC disks of each
// media type, files placed with real chains, and damage on demand. Used by
// the image tool, the bundled sample and the tests.
//
// A formatted image has every track of its geometry, in track-index order;
// each sector is a 16-byte header (cylinder, head, record, size code 1,
// sector count, density 0x00 for 2D/2DD and 0x01 for 2HD, data size 256) and
// 256 data bytes. FAT copies mark the IPL cluster, the clusters of the
// directory/ID/FAT track and every byte past the last cluster 0xFE, all else
// 0xFF; directory sectors are 0xFF, the ID sector 0x00, data sectors 0xFF.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "diskfile/disk_format.h"
#include "diskfile/geometry.h"

namespace vfimg {

class ImageBuilder {
 public:
  // A formatted, empty disk. The name is cut to 16 characters.
  explicit ImageBuilder(MediaType media, const std::string& disk_name = "");

  const DiskGeometry& geometry() const { return *geometry_; }

  // Data of a sector, or nullptr when it is not on the image.
  uint8_t* sector(SectorAddress address);

  // FAT byte of a cluster; set_fat writes every copy, set_fat_copy one copy (1-3).
  uint8_t fat(uint8_t cluster) const;
  void set_fat(uint8_t cluster, uint8_t value);
  void set_fat_copy(int copy, uint8_t cluster, uint8_t value);

  // The 16 bytes of directory entry i (0-based), or nullptr past the directory.
  uint8_t* entry(size_t index);

  // Stores `data` as a file named like SAVE would ("NAME.EXT"), with the
  // attribute byte as given, in the first free directory slot, taking the
  // lowest free clusters. With a start address the data gets the 4-byte binary
  // header first. Returns the start cluster (0xFF for an empty file), or
  // nullopt when the directory or the disk is full.
  std::optional<uint8_t> add_file(const std::string& name, const std::vector<uint8_t>& data,
                                  uint8_t attribute = 0, std::optional<uint16_t> load_address = {});

  // Writes a raw directory entry into slot i: the name is packed, the rest given.
  void set_entry(size_t index, const std::string& name, uint8_t attribute, uint8_t start_cluster);

  // Header fields.
  void set_write_protect(uint8_t value) { write_protect_ = value; }
  void set_media_byte(uint8_t value) { media_byte_ = value; }
  void set_disk_name(const std::string& name);

  // Damage.
  void remove_track(uint8_t head, uint8_t cylinder);                // track offset 0, no bytes
  void set_sector_data_size(SectorAddress address, uint16_t size);  // resizes its data
  void set_sector_count(uint8_t head, uint8_t cylinder, uint16_t count);  // every header
  void set_sector_record(SectorAddress address, uint8_t record);
  // Any one byte of the sector's 16-byte header (for example the cylinder or
  // head mark, offsets 0 and 1); offsets past the header are ignored.
  void set_sector_header_byte(SectorAddress address, size_t offset, uint8_t value);

  // The image bytes: header and tracks.
  std::vector<uint8_t> bytes() const;

 private:
  struct RawSector {
    uint8_t header[kSectorHeaderSize];
    std::vector<uint8_t> data;
  };
  struct RawTrack {
    bool present = true;
    std::vector<RawSector> sectors;
  };
  RawTrack* track(uint8_t head, uint8_t cylinder);
  RawSector* raw_sector(SectorAddress address);
  SectorAddress fat_copy_address(int copy) const;

  const DiskGeometry* geometry_;
  uint8_t media_byte_;
  uint8_t write_protect_ = 0;
  std::string disk_name_;
  std::vector<RawTrack> tracks_;  // by track index
};

// Concatenates images into one DiskFile.
std::vector<uint8_t> join_images(const std::vector<std::vector<uint8_t>>& images);

}  // namespace vfimg
