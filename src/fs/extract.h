// Reading a file's bytes out of the mounted image by following its chain, as
// LOAD (whole sectors) and BLOAD (the payload a binary header counts) read
// them. Nothing here prints; the caller turns the outcome into its message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "diskfile/mount_state.h"
#include "fs/fat.h"

namespace vfimg {

enum class ExtractResult {
  kDone,
  kNotBinary,      // a binary read of an entry without the binary bit
  kReadProtected,  // the entry's bit 0x20 is set
  kOverrun,        // a cluster or sector off the disk
  kReadError,      // a sector could not be read
  kOutputError,    // the sink refused bytes
  kLooped,         // the chain came back to a cluster it had passed
};

// The sectors read_chain reads of a cluster whose FAT value is `value`: all
// of a linked cluster, the end mark's count of the last one, never more than
// a cluster holds.
unsigned sectors_read(uint8_t value, const DiskGeometry& g);

// The sectors read_chain reads along the chain from `start` when every sector
// can be read: each cluster once, up to a loop or a cluster off the disk.
unsigned chain_sectors(const FatTable& fat, const DiskGeometry& g, uint8_t start);

// Whether an entry may be read: kNotBinary for a binary read of an entry
// without the binary bit (tested first), kReadProtected for bit 0x20, else
// kDone.
ExtractResult check_readable(const uint8_t* entry, bool binary);

// Where the bytes read go.
class ExtractSink {
 public:
  virtual ~ExtractSink() = default;
  // Takes n bytes; false when they cannot be kept.
  virtual bool put(const uint8_t* data, size_t n) = 0;
};

// Appends to a vector.
class VectorSink final : public ExtractSink {
 public:
  bool put(const uint8_t* data, size_t n) override {
    bytes.insert(bytes.end(), data, data + n);
    return true;
  }
  std::vector<uint8_t> bytes;
};

// The 4-byte header in front of a binary file's data.
struct BinaryHeader {
  uint16_t start = 0;
  uint16_t size = 0;  // end address minus start address
};

struct Extracted {
  ExtractResult result = ExtractResult::kDone;
  uint8_t looped_at = 0;     // kLooped: the cluster reached a second time
  bool header_read = false;  // a binary read got its header
  BinaryHeader header;       // when header_read
  // A binary read: the bytes the header counts that the chain did not hold.
  uint16_t missing = 0;
  // An end mark claimed more sectors than its cluster holds: only the
  // cluster's own sectors were read (the ones after it belong to others).
  bool overlong = false;
  uint8_t overlong_cluster = 0;
  uint8_t overlong_mark = 0;
};

// Copies the chain from `start` into `out`: every sector of each linked
// cluster and as many sectors of the last as its end mark says, but never
// more than the cluster holds (Extracted::overlong tells). A binary
// read drops the header from the first sector and cuts the output to the
// header's size (a size of 0 cuts nothing), calling `on_header` as soon as
// the header is read. Every cluster is visited at most once, so a looping
// chain ends after at most the disk's clusters. Uses m.sector_buffer.
Extracted read_chain(MountState& m, uint8_t start, bool binary, ExtractSink& out,
                     const std::function<void(const BinaryHeader&)>& on_header = {});

}  // namespace vfimg
