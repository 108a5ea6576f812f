#include <cstdio>
#include <cstring>

#include "commands/file_commands.h"
#include "fs/directory.h"

namespace vfimg {
namespace {

constexpr int kEntriesPerLine = 5;

// The disk name up to its first zero byte, never past its 26-byte field.
void print_volume_label(const MountState& m, NameText form) {
  const uint8_t* name = &m.image_header[kDiskNameOffset];
  const void* zero = std::memchr(name, 0, kDiskNameSize);
  size_t length = zero != nullptr ? static_cast<const uint8_t*>(zero) - name : kDiskNameSize;
  std::printf("volumelavel:");
  print_stored(*m.out, name, length, form);
  std::printf("\n");
}

}  // namespace

int files_command(Context& ctx, int argc, char** argv) {
  MountState& m = ctx.mount;
  const char* default_pattern[] = {"*.*"};
  const char* const* patterns = argc < 2 ? default_pattern : argv + 1;
  int pattern_count = argc < 2 ? 1 : argc - 1;

  print_volume_label(m, ctx.name_text);
  int column = 0;
  for (int i = 0; i < pattern_count; ++i) {
    PackedName pattern = pack_host_name(patterns[i], ctx.name_text);
    for (size_t pos = find_dir_entry(m, 0, pattern); pos != kNoEntry;
         pos = find_dir_entry(m, pos + kDirEntrySize, pattern)) {
      const uint8_t* entry = &m.directory_buffer[pos];
      print_dir_name(*ctx.mount.out, entry, ctx.name_text);
      if (entry[0] == kEntryDeleted) {
        std::printf(" 0    ");
      } else {
        std::printf(" %-3d  ", chain_length(m.fat_table, entry[kEntryStartClusterOffset]));
      }
      if (++column == kEntriesPerLine) {
        std::printf("\n");
        column = 0;
      }
    }
  }
  std::printf("\nLeft crustor is %3d\n", count_free_clusters(m.fat_table, *m.geometry));
  return 1;
}

}  // namespace vfimg
