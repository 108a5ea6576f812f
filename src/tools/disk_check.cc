/*
 * Checks the tracks and sectors of the disk images in a file held in memory and turns each fault
 * into a problem with an image number and a file offset. check_disk_file takes the images from
 * walk_images and hands each to check_image, which picks the geometry by the media byte and runs
 * an ImageChecker. The checker goes through the track table, then the headers of the placed
 * tracks, and compares the FAT copies last. ImageView does the offset arithmetic beneath it and
 * repeats vfimg's loading limits and sector search, which find_sector also uses. Views and results
 * point into the file's bytes, which must not move meanwhile.
 */
#include "tools/disk_check.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "diskfile/disk_format.h"
#include "host/output.h"

namespace vfimg {
namespace {

std::string track_name(uint8_t head, uint8_t cylinder) {
  return text_of("track H:%d C:%2d", head, cylinder);
}

// "3", "1-16", "3, 5, 9-11"
std::string ranges_of(const std::vector<unsigned>& numbers) {
  // The numbers must ascend without repeats, as j runs on only while the next is exactly one more.
  // For 3, 4, 9 the first pass ends at j = 1 and gives "3-4", the second starts at 2 and gives
  // "9". An empty list gives an empty string.
  std::string out;
  for (size_t i = 0; i < numbers.size();) {
    size_t j = i;
    while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1) ++j;
    if (!out.empty()) out += ", ";
    out += j == i ? text_of("%u", numbers[i]) : text_of("%u-%u", numbers[i], numbers[j]);
    i = j + 1;
  }
  return out;
}

// One image of the file, with its offsets taken relative to the image start.
class ImageView {
 public:
  ImageView(const std::vector<uint8_t>& file, const ImageSpan& span)
      : bytes_(file.data() + span.offset),
        base_(span.offset),
        present_(span.present),
        image_size_(span.image_size),
        cut_by_file_(span.present < span.image_size) {}

  // Does no range check: callers first compare rel with present() or a loaded length. Reads of the
  // track table rely on the image's header being whole.
  const uint8_t* at(size_t rel) const { return bytes_ + rel; }
  size_t absolute(size_t rel) const { return base_ + rel; }
  size_t present() const { return present_; }
  uint32_t image_size() const { return image_size_; }
  const char* end_name() const { return cut_by_file_ ? "the end of the file" : "the image's end"; }
  // An index past the table reads as 0, so the last entry's successor looks empty and
  // loaded_length falls back to the image size.
  uint32_t track_offset(size_t index) const {
    return index < kTrackOffsetCount ? get_le32(at(kTrackOffsetsOffset + 4 * index)) : 0;
  }
  size_t table_entry(size_t index) const { return absolute(kTrackOffsetsOffset + 4 * index); }

  // The bytes of the track at `index` that vfimg's track cache loads: up to the
  // next table entry (or the image size when that is 0), at most one track
  // buffer, never past the image size or the file.
  size_t loaded_length(size_t index) const {
    uint32_t start = track_offset(index);
    // Besides unusable entries, this rules out the starts for which the subtractions in the min
    // below would wrap.
    if (start == 0 || start >= image_size_ || start >= present_) return 0;
    uint32_t next = track_offset(index + 1);
    // The difference is cut to 16 bits, so a next entry below the start wraps: start 9392 and next
    // 256 give 56400, and the other limits decide. Two equal entries give 0, and nothing of the
    // first track is loaded.
    size_t span = static_cast<uint16_t>((next != 0 ? next : image_size_) - start);
    return std::min(
        {span, kTrackBufferSize, static_cast<size_t>(image_size_ - start), present_ - start});
  }

  // What vfimg's sector search finds for the sector at (head, cylinder, record).
  SectorLookup find(const DiskGeometry& g, SectorAddress a) const {
    // The table takes all heads of a cylinder before the next cylinder: with two heads, head 1 of
    // cylinder 5 is entry 5 * 2 + 1 = 11.
    size_t index = static_cast<size_t>(a.cylinder) * (g.max_head + 1u) + a.head;
    size_t length = loaded_length(index);
    if (length == 0) return {SectorFound::kNoTrack};
    if (length < kSectorHeaderSize) return {SectorFound::kNoRecord};
    size_t start = track_offset(index);
    // The search is bounded by one byte of the first header's count, whereas check_track reads
    // that field as 16 bits.
    unsigned count = at(start)[kSectorCountOffset];
    for (size_t i = 0, pos = 0; i < count; ++i) {
      if (pos + kSectorHeaderSize > length) return {SectorFound::kNoRecord};
      const uint8_t* header = at(start + pos);
      uint16_t data_size = get_le16(header + kSectorDataSizeOffset);
      // The record number alone decides; the cylinder and head bytes are not compared. The first
      // match ends the search even when its size is wrong, so a later sector with the same record
      // is not reached.
      if (header[kSectorRecordOffset] == a.record) {
        if (data_size != kSectorSize) return {SectorFound::kWrongSize, nullptr, data_size};
        if (pos + kSectorHeaderSize + kSectorSize > length) return {SectorFound::kCutOff};
        return {SectorFound::kFound, header + kSectorHeaderSize, data_size};
      }
      // Steps by the size this header gives, so an oversized sector ahead of the wanted one does
      // not put the walk out of step.
      pos += kSectorHeaderSize + data_size;
    }
    return {SectorFound::kNoRecord};
  }

  // The data of a sector as vfimg's sector search finds it, or nullptr when it
  // would not find it or refuse it.
  const uint8_t* vfimg_sector(const DiskGeometry& g, uint8_t head, uint8_t cylinder,
                              uint8_t record) const {
    return find(g, {head, cylinder, record}).data;
  }

 private:
  const uint8_t* bytes_;
  size_t base_;
  size_t present_;
  uint32_t image_size_;
  bool cut_by_file_;
};

// The table index of the FAT and directory track.
size_t system_track_index(const DiskGeometry& g) {
  return static_cast<size_t>(g.fat_start.cylinder) * (g.max_head + 1u) + g.fat_start.head;
}

// A track that the table places inside the image.
struct PlacedTrack {
  uint32_t start;
  size_t index;
};

// Holds a sector whose header and data both end before the track's limit; check_track stops at the
// first one that does not fit.
struct ParsedSector {
  size_t pos;  // image-relative offset of its header
  uint8_t cylinder, head, record;
  uint16_t count, data_size;
};

// Gathers the faults of one image in problems_, in the order run makes its checks. run moves the
// list out, so a checker serves for one run. The geometry is held by reference and must outlive
// the checker.
class ImageChecker {
 public:
  ImageChecker(const std::vector<uint8_t>& file, const ImageSpan& span, const DiskGeometry& g,
               CheckScope scope)
      : view_(file, span), number_(span.number), g_(g), scope_(scope) {}

  std::vector<DiskProblem> run() {
    std::vector<PlacedTrack> tracks = check_table();
    // Stable, so of several tracks with one start the lowest table index stays first: it is kept
    // in distinct, and the others are reported against it.
    std::stable_sort(tracks.begin(), tracks.end(),
                     [](const PlacedTrack& a, const PlacedTrack& b) { return a.start < b.start; });
    std::vector<PlacedTrack> distinct;
    for (const PlacedTrack& t : tracks) {
      if (!distinct.empty() && distinct.back().start == t.start) {
        add(view_.table_entry(t.index),
            name(t.index) + " starts at the same place as " + name(distinct.back().index));
      } else {
        distinct.push_back(t);
      }
    }
    for (size_t i = 0; i < distinct.size(); ++i) {
      // Skipping happens here and not before the sort, so that the system track is still bounded
      // by the track that really follows it.
      if (scope_ == CheckScope::kSystemTrack && distinct[i].index != system_track_index(g_)) {
        continue;
      }
      const PlacedTrack* next = i + 1 < distinct.size() ? &distinct[i + 1] : nullptr;
      check_track(distinct[i], next);
    }
    check_fat_copies();
    return std::move(problems_);
  }

 private:
  uint8_t head_of(size_t index) const { return static_cast<uint8_t>(index % (g_.max_head + 1u)); }
  uint8_t cylinder_of(size_t index) const {
    return static_cast<uint8_t>(index / (g_.max_head + 1u));
  }
  std::string name(size_t index) const { return track_name(head_of(index), cylinder_of(index)); }
  void add(size_t offset, std::string text) {
    problems_.push_back({number_, offset, std::move(text)});
  }

  // Table entries, in table order; returns the tracks that start in the image.
  std::vector<PlacedTrack> check_table() {
    std::vector<PlacedTrack> placed;
    for (size_t index = 0; index < kTrackOffsetCount; ++index) {
      uint32_t start = view_.track_offset(index);
      // An entry of 0 is a fault only up to the geometry's last cylinder. A nonzero entry beyond
      // that is still checked and placed, and so can bound the track before it.
      bool in_geometry = cylinder_of(index) <= g_.max_cylinder;
      if (start == 0) {
        if (in_geometry) add(view_.table_entry(index), name(index) + " is missing (table entry 0)");
      } else if (start < kImageHeaderSize) {
        add(view_.table_entry(index),
            name(index) + text_of(" starts inside the header (image offset 0x%X)", start));
      } else if (start >= view_.present()) {
        // A start equal to the limit is already past it. The file's end is named when the start
        // would still lie within the image size.
        const char* end = start < view_.image_size() ? "the end of the file" : "the image's end";
        add(view_.table_entry(index),
            name(index) + text_of(" starts past %s (image offset 0x%X)", end, start));
      } else {
        placed.push_back({start, index});
      }
    }
    return placed;
  }

  void check_track(const PlacedTrack& track, const PlacedTrack* next) {
    size_t end = next != nullptr ? next->start : view_.present();
    // Named only when there is something to say: most tracks are sound.
    auto what_follows = [&] {
      return next != nullptr ? name(next->index) : std::string(view_.end_name());
    };
    auto place = [&] { return name(track.index); };
    size_t pos = track.start;
    // end is greater than pos, so the unsigned difference cannot wrap: check_table places only
    // starts below present(), and run leaves no two tracks with the same start.
    if (end - pos < kSectorHeaderSize) {
      add(view_.absolute(pos),
          place() + " has no room for a sector header before " + what_follows());
      return;
    }
    // A wrong count is reported, yet the walk follows it: 17 on a full 16-sector track makes the
    // loop look for a 17th header at the next track's start and report that too.
    uint16_t count = get_le16(view_.at(pos) + kSectorCountOffset);
    if (count != g_.sectors_per_track) {
      add(view_.absolute(pos),
          place() + text_of(" has sector count %u, expected %u", count, g_.sectors_per_track));
    }
    std::vector<ParsedSector> sectors;
    bool complete = true;
    for (unsigned i = 0; i < count; ++i) {
      const uint8_t* h = view_.at(pos);
      bool header_fits = pos + kSectorHeaderSize <= end;
      // The size is read only when the whole header fits, which keeps the read inside the file at
      // its very end.
      uint16_t data_size = header_fits ? get_le16(h + kSectorDataSizeOffset) : 0;
      if (!header_fits || pos + kSectorHeaderSize + data_size > end) {
        add(view_.absolute(pos),
            place() + text_of(" sector %u of %u runs into ", i + 1, count) + what_follows());
        complete = false;
        break;
      }
      sectors.push_back({pos, h[kSectorCylinderOffset], h[kSectorHeadOffset],
                         h[kSectorRecordOffset], get_le16(h + kSectorCountOffset), data_size});
      pos += kSectorHeaderSize + data_size;
    }
    size_t length = pos - track.start;
    size_t loaded = view_.loaded_length(track.index);
    // A walk that broke off has its own report and only a partial length, so it is not compared.
    // For 26 sectors, one of them with 512 data bytes, length is 25 * 272 + 528 = 7328.
    if (complete && length > loaded) {
      add(view_.absolute(track.start),
          place() + text_of(" takes %zu bytes, vfimg reads only %zu", length, loaded));
    }
    // Also runs after a broken walk, so the records of sectors that were not reached are listed as
    // missing.
    check_sectors(track, sectors, count);
  }

  void check_sectors(const PlacedTrack& track, const std::vector<ParsedSector>& sectors,
                     uint16_t count) {
    uint8_t head = head_of(track.index);
    uint8_t cylinder = cylinder_of(track.index);
    // Indexed by record number, with slot 0 unused. The range test below must come before the
    // lookup, since a record byte can exceed the vector's size.
    std::vector<bool> seen(g_.sectors_per_track + 1u, false);
    for (size_t i = 0; i < sectors.size(); ++i) {
      const ParsedSector& s = sectors[i];
      size_t at = view_.absolute(s.pos);
      // Named only when there is something to say: most sectors are sound.
      auto sector = [&] { return text_of("sector H:%d C:%2d R:%2d", head, cylinder, s.record); };
      if (s.record == 0 || s.record > g_.sectors_per_track) {
        add(at, name(track.index) + text_of(" sector %zu of %u has record %u, outside 1 to %u",
                                            i + 1, count, s.record, g_.sectors_per_track));
      } else if (seen[s.record]) {
        add(at, sector() + " appears a second time");
      } else {
        seen[s.record] = true;
      }
      // The first sector supplies the count the others are held to; check_track has already
      // compared it with the geometry.
      if (i > 0 && s.count != count) {
        add(at, sector() +
                    text_of(" gives sector count %u, the track's first sector %u", s.count, count));
      }
      if (s.data_size != kSectorSize) {
        add(at, sector() + text_of(" has %u data bytes, not 256", s.data_size));
      }
      if (s.head != head || s.cylinder != cylinder) {
        add(at, sector() + text_of(" is marked head %u cylinder %u", s.head, s.cylinder));
      }
    }
    std::vector<unsigned> missing;
    for (unsigned r = 1; r <= g_.sectors_per_track; ++r) {
      if (!seen[r]) missing.push_back(r);
    }
    if (!missing.empty()) {
      add(view_.absolute(track.start),
          name(track.index) + (missing.size() == 1 ? " has no record " : " has no records ") +
              ranges_of(missing));
    }
  }

  void check_fat_copies() {
    SectorAddress a = g_.fat_start;
    const uint8_t* first = view_.vfimg_sector(g_, a.head, a.cylinder, a.record);
    if (first == nullptr) return;  // the track checks already said why
    // The copies lie in consecutive records of one track: with copy 1 in record 14, copy 3 is in
    // 14 + 3 - 1 = 16. A copy the search cannot deliver is passed over here.
    for (int copy = 2; copy <= g_.fat_copies; ++copy) {
      uint8_t record = static_cast<uint8_t>(a.record + copy - 1);
      const uint8_t* other = view_.vfimg_sector(g_, a.head, a.cylinder, record);
      if (other != nullptr && std::memcmp(first, other, kSectorSize) != 0) {
        // The offset is that of the copy's first data byte, 16 bytes after its sector header.
        add(view_.absolute(static_cast<size_t>(other - view_.at(0))),
            text_of("FAT copy %d differs from copy 1", copy));
      }
    }
  }

  ImageView view_;
  size_t number_;
  const DiskGeometry& g_;
  CheckScope scope_;
  std::vector<DiskProblem> problems_;
};

}  // namespace

std::vector<DiskProblem> check_image(const std::vector<uint8_t>& file, const ImageSpan& image,
                                     CheckScope scope) {
  // Without a whole header the media byte and table cannot be read. The walk reports these cases
  // itself, so nothing is added here.
  if (!image.header_whole || image.image_size < kImageHeaderSize) return {};
  uint8_t media = file[image.offset + kMediaTypeOffset];
  const DiskGeometry* g = geometry_for_media(media);
  if (g == nullptr) {
    return {{image.number, image.offset + kMediaTypeOffset,
             text_of("unknown media type 0x%02X; its tracks are not checked", media)}};
  }
  return ImageChecker(file, image, *g, scope).run();
}

std::vector<DiskProblem> check_disk_file(const std::vector<uint8_t>& file) {
  DiskFileLayout layout = walk_images(file);
  std::vector<DiskProblem> problems;
  for (const ImageSpan& image : layout.images) {
    // Puts the walk's faults for an image directly before those found inside it. Faults numbered 0
    // belong to the file and follow at the end; a number that is neither 0 nor a listed image
    // would be dropped.
    for (const DiskProblem& p : layout.problems) {
      if (p.image == image.number) problems.push_back(p);
    }
    std::vector<DiskProblem> inside = check_image(file, image);
    problems.insert(problems.end(), inside.begin(), inside.end());
  }
  for (const DiskProblem& p : layout.problems) {
    if (p.image == 0) problems.push_back(p);
  }
  return problems;
}

std::pair<size_t, size_t> system_track_bytes(const uint8_t* header, const ImageSpan& image) {
  const DiskGeometry* g = geometry_for_media(header[kMediaTypeOffset]);
  if (g == nullptr) return {0, 0};
  auto entry = [&](size_t index) {
    return index < kTrackOffsetCount ? get_le32(header + kTrackOffsetsOffset + 4 * index) : 0u;
  };
  size_t index = system_track_index(*g);
  size_t start = entry(index);
  if (start < kImageHeaderSize || start >= image.present) return {0, 0};
  size_t end = image.present;
  // Finds the nearest start after this track from the whole table, as tracks need not lie in table
  // order. This is the limit check_track uses.
  for (size_t i = 0; i < kTrackOffsetCount; ++i) {
    size_t other = entry(i);
    if (other > start && other < end) end = other;
  }
  // What the track cache loads: up to the next table entry, one track buffer at most.
  size_t next = entry(index + 1);
  // Same 16-bit arithmetic as loaded_length; the two must stay alike. The larger end wins because
  // the FAT comparison reads by the loaded length, which can reach past the nearest track.
  size_t loaded = std::min<size_t>(
      static_cast<uint16_t>((next != 0 ? next : image.image_size) - start), kTrackBufferSize);
  return {start, std::min(image.present, std::max(end, start + loaded))};
}

SectorLookup find_sector(const std::vector<uint8_t>& file, const ImageSpan& image,
                         const DiskGeometry& g, SectorAddress address) {
  // The view reads the track table without a check, so a header cut short must be turned away
  // first.
  if (!image.header_whole) return {SectorFound::kNoTrack};
  return ImageView(file, image).find(g, address);
}

std::string format_problem(const DiskProblem& p) {
  if (p.image == 0) return text_of("file at 0x%08zX: ", p.offset) + p.text;
  return text_of("image %zu at 0x%08zX: ", p.image, p.offset) + p.text;
}

}  // namespace vfimg
