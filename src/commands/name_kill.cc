#include <cstdio>
#include <cstring>

#include "commands/file_commands.h"
#include "fs/directory.h"

namespace vfimg {

int report_not_found(const char* argument) {
  std::printf("File not found: %s\n", argument);
  return 0;
}

int name_command(Context& ctx, int argc, char** argv) {
  if (argc != 3) return 0;
  MountState& m = ctx.mount;
  PackedName source = pack_host_name(argv[1], ctx.name_text);
  PackedName target = pack_host_name(argv[2], ctx.name_text);
  size_t pos = find_dir_entry(m, 0, source);
  while (pos != kNoEntry && m.directory_buffer[pos] == kEntryDeleted) {
    pos = find_dir_entry(m, pos + kDirEntrySize, source);
  }
  if (pos == kNoEntry) {
    std::printf("File not found\n");
    return 0;
  }
  if (!is_storable_name(target)) {
    std::printf("Bad file name\n");
    return 0;
  }
  // Two live entries of one name could not be told apart by any later command.
  size_t taken = find_live_entry_named(m, target);
  if (taken != kNoEntry && taken != pos) {
    std::printf("File already exists\n");
    return 0;
  }
  std::memcpy(&m.directory_buffer[pos], target.data(), kPackedNameSize);
  m.fat_dir_modified = 1;
  std::printf("Filename changed\n");
  return 1;
}

int kill_command(Context& ctx, int argc, char** argv) {
  if (argc < 2) return 0;
  MountState& m = ctx.mount;
  int result = 1;
  for (int i = 1; i < argc; ++i) {
    PackedName pattern = pack_host_name(argv[i], ctx.name_text);
    bool found = false;
    for (size_t pos = find_dir_entry(m, 0, pattern); pos != kNoEntry;
         pos = find_dir_entry(m, pos + kDirEntrySize, pattern)) {
      if (m.directory_buffer[pos] == kEntryDeleted) continue;
      found = true;
      std::printf("Killing \"");
      print_dir_name(*ctx.mount.out, &m.directory_buffer[pos], ctx.name_text);
      std::printf("\"");
      if (release_chain(m, pos) == Release::kWriteProtected) {
        std::printf(" Write protected");
        result = 0;
      }
      std::printf("\n");
    }
    if (!found) result = report_not_found(argv[i]);
  }
  return result;
}

}  // namespace vfimg
