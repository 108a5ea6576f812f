/*
 * Prints the directory listing of the mounted image. The patterns are walked one after another,
 * each from the start of the directory buffer, and a search resumes one entry past its last hit.
 * An entry that fits two patterns is therefore listed twice.
 */
#include <cstring>

#include "commands/file_commands.h"
#include "fs/directory.h"

namespace vfimg {
namespace {

constexpr int kEntriesPerLine = 5;

// The disk name up to its first zero byte, never past its 26-byte field.
void print_volume_label(const MountState& m, NameText form) {
  const char* name = reinterpret_cast<const char*>(&m.image_header[kDiskNameOffset]);
  const void* zero = std::memchr(name, 0, kDiskNameSize);
  size_t length = zero != nullptr ? static_cast<const char*>(zero) - name : kDiskNameSize;
  m.out->out("volumelavel:" + stored_to_host(std::string_view(name, length), form) + "\n");
}

}  // namespace

int files_command(Context& ctx, int argc, char** argv) {
  MountState& m = ctx.mount;
  Output& out = *m.out;
  const char* default_pattern[] = {"*.*"};
  const char* const* patterns = argc < 2 ? default_pattern : argv + 1;
  int pattern_count = argc < 2 ? 1 : argc - 1;

  print_volume_label(m, ctx.name_text);
  // Kept across patterns, so a new pattern continues the line the last one began.
  int column = 0;
  for (int i = 0; i < pattern_count; ++i) {
    PackedName pattern = pack_host_name(patterns[i], ctx.name_text);
    for (size_t pos = find_dir_entry(m, 0, pattern); pos != kNoEntry;
         pos = find_dir_entry(m, pos + kDirEntrySize, pattern)) {
      const uint8_t* entry = &m.directory_buffer[pos];
      out.out(dir_name_text(entry, ctx.name_text));
      // A deleted entry's chain is not followed. Its text is six characters wide, like the count
      // below, which keeps the columns aligned.
      if (entry[0] == kEntryDeleted) {
        out.out(" 0    ");
      } else {
        out.outf(" %-3d  ", chain_length(m.fat_table, entry[kEntryStartClusterOffset]));
      }
      if (++column == kEntriesPerLine) {
        out.out("\n");
        column = 0;
      }
    }
  }
  // The leading newline ends a partly filled line; after a full line it leaves a blank one.
  out.outf("\nLeft crustor is %3d\n", count_free_clusters(m.fat_table, *m.geometry));
  return 1;
}

}  // namespace vfimg
