// Fuzz target: a DiskFile and a short command script, run through the real
// mount, command table and unmount on an in-memory host.
//
// Input layout: byte 0 picks the image number (1 to 3, from its value modulo
// 3) and, by its top bit, UTF-8 katakana names; then the script, one
// command line per '\n', ended by a 0x00 byte; the rest is the DiskFile.
// After the script the image is unmounted and these must hold:
//  - no byte outside the tracks of the mounted image changed (its header,
//    the gaps, the other images);
//  - when the write-back succeeded, a fresh mount reads exactly the FAT and
//    directory that were in memory;
//  - the run made a bounded number of host calls.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frontend/command_table.h"
#include "fs/fat.h"
#include "fs/mount.h"
#include "host/memory_host.h"
#include "support/fault_host.h"

namespace {

using namespace vfimg;

constexpr long kMaxHostCalls = 200000;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

struct Input {
  uint8_t image_number = 1;
  NameText name_text = NameText::kBytes;
  std::vector<std::string> lines;
  std::vector<uint8_t> disk;
};

Input parse_input(const uint8_t* data, size_t size) {
  Input in;
  if (size == 0) return in;
  in.image_number = static_cast<uint8_t>(1 + data[0] % 3);
  if (data[0] & 0x80) in.name_text = NameText::kUtf8Katakana;
  size_t pos = 1;
  std::string line;
  for (; pos < size && data[pos] != 0; ++pos) {
    if (data[pos] == '\n') {
      in.lines.push_back(line);
      line.clear();
    } else if (line.size() < 159) {
      line.push_back(static_cast<char>(data[pos]));
    }
  }
  if (!line.empty()) in.lines.push_back(line);
  if (in.lines.size() > 8) in.lines.resize(8);
  if (pos < size) in.disk.assign(data + pos + 1, data + size);
  return in;
}

std::vector<std::string> split_words(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false, started = false;
  for (char ch : line) {
    if (ch == '"') {
      quoted = !quoted;
      started = true;
    } else if (ch == ' ' && !quoted) {
      if (started) words.push_back(word);
      word.clear();
      started = false;
    } else {
      word.push_back(ch);
      started = true;
    }
  }
  if (started) words.push_back(word);
  if (words.size() > 31) words.resize(31);
  return words;
}

// Byte ranges of the image's tracks, the only bytes a run may change.
std::vector<bool> writable_bytes(const MountState& m, size_t file_size) {
  std::vector<bool> writable(file_size, false);
  const DiskGeometry& g = *m.geometry;
  uint32_t image_size = m.image_size();
  for (unsigned c = 0; c <= g.max_cylinder; ++c) {
    for (unsigned h = 0; h <= g.max_head; ++h) {
      unsigned index = c * (g.max_head + 1) + h;
      uint32_t start = m.track_offset(index);
      uint32_t next = m.track_offset(index + 1);
      if (start == 0 || start >= image_size) continue;
      uint32_t len = static_cast<uint16_t>((next ? next : image_size) - start);
      if (len > 7072) len = 7072;
      if (len > image_size - start) len = image_size - start;
      for (uint64_t b = uint64_t(m.image_base) + start;
           b < uint64_t(m.image_base) + start + len && b < file_size; ++b) {
        writable[b] = true;
      }
    }
  }
  return writable;
}

void run_script(Context& ctx, MemoryHost& host, const std::vector<std::string>& lines) {
  for (size_t i = 0; i < lines.size(); ++i) {
    std::vector<std::string> words = split_words(lines[i]);
    if (words.empty()) continue;
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    upcase_word(argv[0]);
    const CommandEntry* entry = find_command(argv[0]);
    if (entry == nullptr) continue;
    if (std::strcmp(entry->name, "SHELL") == 0) {
      // The rest of the script is typed into the shell.
      host.input_lines.assign(lines.begin() + i + 1, lines.end());
      dispatch_command(ctx, *entry, static_cast<int>(words.size()), argv.data());
      return;
    }
    dispatch_command(ctx, *entry, static_cast<int>(words.size()), argv.data());
  }
}

void seed_host_files(MemoryHost& host) {
  host.files["A.BAS"] = std::vector<uint8_t>(300, 'A');
  host.files["B.BIN"] = std::vector<uint8_t>(3000, 0xB5);
  host.files["EMPTY"] = {};
  host.files["BIG.BIN"] = std::vector<uint8_t>(65536 + 100, 0x42);  // too large for BSAVE
  std::vector<uint8_t> sector(256);
  for (size_t i = 0; i < sector.size(); ++i) sector[i] = static_cast<uint8_t>(i);
  host.files["S.RAW"] = sector;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Keep the command output away from the fuzzer's own report.
  if (std::getenv("VFIMG_FUZZ_VERBOSE") == nullptr) std::freopen("/dev/null", "w", stdout);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in = parse_input(data, size);
  MemoryHost memory;
  seed_host_files(memory);
  memory.files["disk"] = in.disk;
  FaultHost counted(memory);  // injects nothing; counts the calls
  StdioOutput stdio;          // to standard output, which the commands also print to
  MountState m;
  m.image_number = in.image_number;
  m.host = &counted;
  m.out = &stdio;
  m.disk_handle = counted.open("disk", OpenMode::kReadWrite);
  Context ctx{counted, m};
  ctx.name_text = in.name_text;
  if (!mount_image(m, m.image_number)) return 0;
  std::vector<bool> writable = writable_bytes(m, in.disk.size());
  run_script(ctx, memory, in.lines);

  bool remount_expected = m.mounted && m.fat_dir_modified != 0;
  FatTable fat = m.fat_table;
  auto directory = m.directory_buffer;
  uint16_t directory_bytes = m.directory_bytes;
  bool unmounted = unmount_image(m);

  const std::vector<uint8_t>& after = memory.files["disk"];
  check(after.size() == in.disk.size(), "the DiskFile changed size");
  for (size_t i = 0; i < after.size(); ++i) {
    if (!writable[i] && after[i] != in.disk[i]) check(false, "a byte outside the tracks changed");
  }
  check(counted.calls() < kMaxHostCalls, "too many host calls");

  if (unmounted && remount_expected) {
    MountState fresh;
    fresh.host = &memory;
    fresh.disk_handle = memory.open("disk", OpenMode::kReadWrite);
    uint8_t n = m.image_number;
    check(mount_image(fresh, n), "the written image no longer mounts");
    check(fresh.fat_table == fat, "FAT read back differs from what was written");
    check(std::memcmp(fresh.directory_buffer.data(), directory.data(), directory_bytes) == 0,
          "directory read back differs from what was written");
  }
  return 0;
}
