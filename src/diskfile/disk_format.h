// On-disk layouts of the DiskFile: the ImageHeader at the start of every
// DiskImage and the SectorHeader in front of every sector of a raw track.
// All numbers are little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vfimg {

// ImageHeader, 688 bytes.
inline constexpr size_t kImageHeaderSize = 0x2B0;
inline constexpr size_t kDiskNameOffset = 0x00;  // 26 bytes, zero-terminated text
inline constexpr size_t kDiskNameSize = 26;
inline constexpr size_t kWriteProtectOffset = 0x1A;  // 1 byte, non-zero: protected
inline constexpr uint8_t kWriteProtectOn = 0x10;     // what the tools write to protect
inline constexpr size_t kMaxDiskNameLength = 16;     // the longest name the tools give
inline constexpr size_t kMaxImages = 256;            // the most the "n:" word can select
inline constexpr size_t kMediaTypeOffset = 0x1B;     // 1 byte, MediaType
inline constexpr size_t kImageSizeOffset = 0x1C;     // 4 bytes, whole image incl. header
inline constexpr size_t kTrackOffsetsOffset = 0x20;  // 164 x 4 bytes, 0 = no track
inline constexpr size_t kTrackOffsetCount = 164;

enum class MediaType : uint8_t { k2D = 0x00, k2DD = 0x10, k2HD = 0x20 };

// SectorHeader, 16 bytes in front of each sector's data.
inline constexpr size_t kSectorHeaderSize = 16;
inline constexpr size_t kSectorCylinderOffset = 0x00;  // written by image tools only
inline constexpr size_t kSectorHeadOffset = 0x01;      // written by image tools only
inline constexpr size_t kSectorRecordOffset = 0x02;    // 1 byte, R
inline constexpr size_t kSectorSizeCodeOffset = 0x03;  // written by image tools only
inline constexpr size_t kSectorCountOffset = 0x04;     // 2 bytes, low 8 bits used
inline constexpr size_t kSectorDensityOffset = 0x06;   // written by image tools only
inline constexpr size_t kSectorDataSizeOffset = 0x0E;  // 2 bytes, bytes of data that follow

inline constexpr size_t kSectorSize = 256;
inline constexpr size_t kTrackBufferSize = 0x1BA0;  // 26 x (16 + 256), a full 2HD track

inline uint16_t get_le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t get_le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void put_le16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void put_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace vfimg
