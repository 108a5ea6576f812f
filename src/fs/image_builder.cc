/*
 * Keeps a disk as a vector of tracks, each holding sectors with their raw header and data, and
 * turns it into image bytes on request. The constructor lays down a formatted disk; later calls
 * edit sectors in place through one lookup by head, cylinder and record byte. Files go in by way
 * of the FAT and directory sectors themselves, so there is no second record of what is allocated.
 * Offsets and the image size are worked out when the bytes are produced, which is why sectors may
 * be resized and tracks removed beforehand.
 */
#include "fs/image_builder.h"

#include <algorithm>
#include <cstring>

#include "fs/directory.h"
#include "fs/fat.h"

namespace vfimg {

ImageBuilder::ImageBuilder(MediaType media, const std::string& disk_name)
    : geometry_(geometry_for_media(static_cast<uint8_t>(media))),
      media_byte_(static_cast<uint8_t>(media)) {
  set_disk_name(disk_name);
  const DiskGeometry& g = *geometry_;
  uint8_t density = media == MediaType::k2HD ? 0x01 : 0x00;
  size_t track_count = (g.max_cylinder + 1u) * (g.max_head + 1u);
  tracks_.resize(track_count);
  for (size_t index = 0; index < track_count; ++index) {
    // The head varies fastest in the track index: with two heads, index 37 is cylinder 18, head 1.
    uint8_t cylinder = static_cast<uint8_t>(index / (g.max_head + 1u));
    uint8_t head = static_cast<uint8_t>(index % (g.max_head + 1u));
    for (uint8_t r = 1; r <= g.sectors_per_track; ++r) {
      RawSector s{};
      s.header[kSectorCylinderOffset] = cylinder;
      s.header[kSectorHeadOffset] = head;
      s.header[kSectorRecordOffset] = r;
      s.header[kSectorSizeCodeOffset] = 1;
      put_le16(&s.header[kSectorCountOffset], g.sectors_per_track);
      s.header[kSectorDensityOffset] = density;
      put_le16(&s.header[kSectorDataSizeOffset], kSectorSize);
      s.data.assign(kSectorSize, 0xFF);
      tracks_[index].sectors.push_back(std::move(s));
    }
  }
  // System areas: directory 0xFF (already), ID sector 0x00, FAT copies.
  std::memset(sector(g.id_start), 0x00, kSectorSize);
  uint8_t system_cluster = sector_to_cluster(g, g.fat_start);
  uint8_t last = last_cluster(g);
  for (int copy = 1; copy <= g.fat_copies; ++copy) {
    uint8_t* fat_sector = sector(fat_copy_address(copy));
    // One FAT byte describes one cluster, so a 256-byte sector has more bytes than the disk has
    // clusters. Marking the surplus reserved keeps a search for free bytes from choosing a cluster
    // that does not exist.
    for (unsigned c = 0; c < kSectorSize; ++c) {
      bool reserved = c > last || c == 0 || c == system_cluster;
      fat_sector[c] = reserved ? kFatReserved : kFatFree;
    }
  }
  // On 2D the directory track side holds two clusters; both are reserved.
  uint8_t dir_cluster = sector_to_cluster(g, g.dir_start);
  for (int copy = 1; copy <= g.fat_copies; ++copy) {
    sector(fat_copy_address(copy))[dir_cluster] = kFatReserved;
  }
}

void ImageBuilder::set_disk_name(const std::string& name) { disk_name_ = name.substr(0, 16); }

ImageBuilder::RawTrack* ImageBuilder::track(uint8_t head, uint8_t cylinder) {
  size_t index = static_cast<size_t>(cylinder) * (geometry_->max_head + 1u) + head;
  // The head needs its own check: head 2 of cylinder 0 would otherwise compute index 2, which is
  // head 0 of cylinder 1.
  if (head > geometry_->max_head || index >= tracks_.size()) return nullptr;
  return &tracks_[index];
}

ImageBuilder::RawSector* ImageBuilder::raw_sector(SectorAddress a) {
  RawTrack* t = track(a.head, a.cylinder);
  if (t == nullptr || !t->present) return nullptr;
  // The match is on the record byte in the header, not on the position. After set_sector_record
  // the sector answers to its new number, and of two sectors with the same number the first is
  // found.
  for (RawSector& s : t->sectors) {
    if (s.header[kSectorRecordOffset] == a.record) return &s;
  }
  return nullptr;
}

uint8_t* ImageBuilder::sector(SectorAddress a) {
  RawSector* s = raw_sector(a);
  // Callers may touch 256 bytes through the pointer, so a sector cut shorter than that counts as
  // absent here, though raw_sector still finds it.
  return s == nullptr || s->data.size() < kSectorSize ? nullptr : s->data.data();
}

SectorAddress ImageBuilder::fat_copy_address(int copy) const {
  SectorAddress a = geometry_->fat_start;
  // Copies count from 1 and lie on consecutive records: if copy 1 is at record 14, copy 3 is at
  // 16.
  a.record = static_cast<uint8_t>(a.record + copy - 1);
  return a;
}

uint8_t ImageBuilder::fat(uint8_t cluster) const {
  // The cast only reaches the non-const lookup; nothing is written.
  return const_cast<ImageBuilder*>(this)->sector(fat_copy_address(1))[cluster];
}

void ImageBuilder::set_fat(uint8_t cluster, uint8_t value) {
  for (int copy = 1; copy <= geometry_->fat_copies; ++copy) set_fat_copy(copy, cluster, value);
}

void ImageBuilder::set_fat_copy(int copy, uint8_t cluster, uint8_t value) {
  sector(fat_copy_address(copy))[cluster] = value;
}

uint8_t* ImageBuilder::entry(size_t index) {
  size_t per_sector = kSectorSize / kDirEntrySize;
  if (index >= geometry_->dir_sectors * per_sector) return nullptr;
  SectorAddress a = geometry_->dir_start;
  // A sector holds 16 entries of 16 bytes, so entry 17 is in the second directory sector at byte
  // 16.
  a.record = static_cast<uint8_t>(a.record + index / per_sector);
  return sector(a) + (index % per_sector) * kDirEntrySize;
}

void ImageBuilder::set_entry(size_t index, const std::string& name, uint8_t attribute,
                             uint8_t start_cluster) {
  uint8_t* e = entry(index);
  PackedName packed = pack_name(name.c_str());
  // Only the name, attribute and start cluster are written; the other bytes of the entry keep
  // their values.
  std::copy(packed.begin(), packed.end(), e);
  e[kEntryAttributeOffset] = attribute;
  e[kEntryStartClusterOffset] = start_cluster;
}

std::optional<uint8_t> ImageBuilder::add_file(const std::string& name,
                                              const std::vector<uint8_t>& data, uint8_t attribute,
                                              std::optional<uint16_t> load_address) {
  size_t slot = 0;
  // Deleted slots are reused as well as unused ones. The null test comes first because entry()
  // returns null past the directory, which is how a full directory ends the loop.
  while (entry(slot) != nullptr && entry(slot)[0] != kEntryNeverUsed &&
         entry(slot)[0] != kEntryDeleted) {
    ++slot;
  }
  if (entry(slot) == nullptr) return std::nullopt;
  std::vector<uint8_t> stored;
  if (load_address) {
    stored.resize(4);
    put_le16(&stored[0], *load_address);
    // The end address is one past the last data byte, leaves out the 4-byte header and wraps at 16
    // bits: 0xC000 with 252 bytes gives 0xC0FC.
    put_le16(&stored[2], static_cast<uint16_t>(*load_address + data.size()));
    attribute |= kAttrBinary;
  }
  stored.insert(stored.end(), data.begin(), data.end());

  const DiskGeometry& g = *geometry_;
  size_t cluster_bytes = g.sectors_per_cluster * kSectorSize;
  // Rounds up: with 2048-byte clusters, 2049 bytes need 2 clusters and 0 bytes need none.
  size_t clusters_needed = (stored.size() + cluster_bytes - 1) / cluster_bytes;
  std::vector<uint8_t> chain;
  // The whole chain is chosen before anything is written, so the return for a full disk leaves the
  // image unchanged.
  for (unsigned c = 0; c <= last_cluster(g) && chain.size() < clusters_needed; ++c) {
    if (fat(static_cast<uint8_t>(c)) == kFatFree) chain.push_back(static_cast<uint8_t>(c));
  }
  if (chain.size() < clusters_needed) return std::nullopt;

  size_t offset = 0;
  for (size_t i = 0; i < chain.size(); ++i) {
    SectorAddress a;
    cluster_to_sector(g, chain[i], &a);
    unsigned used = 0;
    // Stops when the data runs out, so unused sectors of the last cluster keep their old contents,
    // and `used` ends as the number of sectors filled.
    for (; used < g.sectors_per_cluster && offset < stored.size(); ++used, ++a.record) {
      uint8_t* s = sector(a);
      size_t n = std::min(kSectorSize, stored.size() - offset);
      std::memset(s, 0, kSectorSize);
      std::memcpy(s, stored.data() + offset, n);
      offset += n;
    }
    // A cluster holds either the number of the next one or, at the end, the end mark plus its used
    // sectors: 2049 bytes on clusters 1 and 2 of a 2D disk store 2 and then 0xC1.
    set_fat(chain[i],
            i + 1 < chain.size() ? chain[i + 1] : static_cast<uint8_t>(kFatEndMark + used));
  }
  uint8_t start = chain.empty() ? kFatFree : chain[0];
  set_entry(slot, name, attribute, start);
  return start;
}

void ImageBuilder::remove_track(uint8_t head, uint8_t cylinder) {
  // The sectors stay in memory, but lookups and bytes() pass over the track from now on, so other
  // damage to its sectors has to be done first.
  if (RawTrack* t = track(head, cylinder)) t->present = false;
}

void ImageBuilder::set_sector_data_size(SectorAddress a, uint16_t size) {
  if (RawSector* s = raw_sector(a)) {
    put_le16(&s->header[kSectorDataSizeOffset], size);
    // Growth is filled with 0xFF. Later tracks move in the image, and bytes() gives them matching
    // offsets.
    s->data.resize(size, 0xFF);
  }
}

void ImageBuilder::set_sector_count(uint8_t head, uint8_t cylinder, uint16_t count) {
  if (RawTrack* t = track(head, cylinder)) {
    for (RawSector& s : t->sectors) put_le16(&s.header[kSectorCountOffset], count);
  }
}

void ImageBuilder::set_sector_record(SectorAddress a, uint8_t record) {
  if (RawSector* s = raw_sector(a)) s->header[kSectorRecordOffset] = record;
}

void ImageBuilder::set_sector_header_byte(SectorAddress a, size_t offset, uint8_t value) {
  RawSector* s = raw_sector(a);
  if (s != nullptr && offset < kSectorHeaderSize) s->header[offset] = value;
}

std::vector<uint8_t> ImageBuilder::bytes() const {
  std::vector<uint8_t> out(kImageHeaderSize, 0);
  std::memcpy(&out[kDiskNameOffset], disk_name_.data(), disk_name_.size());
  out[kWriteProtectOffset] = write_protect_;
  out[kMediaTypeOffset] = media_byte_;
  for (size_t index = 0; index < tracks_.size(); ++index) {
    const RawTrack& t = tracks_[index];
    // The table slot of a removed track stays at the zero it was created with, and later tracks
    // keep their own slots.
    if (!t.present) continue;
    // The size before appending is the track's start. The table is reached by index because the
    // insertions below may reallocate the vector.
    put_le32(&out[kTrackOffsetsOffset + 4 * index], static_cast<uint32_t>(out.size()));
    for (const RawSector& s : t.sectors) {
      out.insert(out.end(), s.header, s.header + kSectorHeaderSize);
      out.insert(out.end(), s.data.begin(), s.data.end());
    }
  }
  put_le32(&out[kImageSizeOffset], static_cast<uint32_t>(out.size()));
  return out;
}

std::vector<uint8_t> join_images(const std::vector<std::vector<uint8_t>>& images) {
  std::vector<uint8_t> out;
  // Track offsets count from the start of their own image, so they need no change when images are
  // joined.
  for (const auto& image : images) out.insert(out.end(), image.begin(), image.end());
  return out;
}

}  // namespace vfimg
