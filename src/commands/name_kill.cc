/*
 * Renames or deletes entries in the mounted image's directory buffer, after packing host names to
 * their stored form. Both commands step through matches with find_dir_entry, pass over deleted
 * entries and return 1 for success or 0 for failure. Renaming takes the first live match; deleting
 * tries each one.
 */
#include "commands/file_commands.h"
#include "fs/directory.h"
#include "fs/entry_edit.h"

namespace vfimg {

int report_not_found(Output& out, const char* argument) {
  out.outf("File not found: %s\n", argument);
  return 0;
}

int name_command(Context& ctx, int argc, char** argv) {
  if (argc != 3) return 0;
  MountState& m = ctx.mount;
  PackedName source = pack_host_name(argv[1], ctx.name_text);
  PackedName target = pack_host_name(argv[2], ctx.name_text);
  size_t pos = find_dir_entry(m, 0, source);
  // A wildcard search can return a deleted entry, so it resumes one entry further on until a live
  // one turns up.
  while (pos != kNoEntry && m.directory_buffer[pos] == kEntryDeleted) {
    pos = find_dir_entry(m, pos + kDirEntrySize, source);
  }
  if (pos == kNoEntry) {
    m.out->out("File not found\n");
    return 0;
  }
  Rename renamed = rename_entry(m, pos, target);
  if (renamed == Rename::kBadName) {
    m.out->out("Bad file name\n");
    return 0;
  }
  if (renamed == Rename::kExists) {
    m.out->out("File already exists\n");
    return 0;
  }
  m.out->out("Filename changed\n");
  return 1;
}

int kill_command(Context& ctx, int argc, char** argv) {
  if (argc < 2) return 0;
  MountState& m = ctx.mount;
  Output& out = *m.out;
  int result = 1;
  for (int i = 1; i < argc; ++i) {
    PackedName pattern = pack_host_name(argv[i], ctx.name_text);
    bool found = false;
    for (size_t pos = find_dir_entry(m, 0, pattern); pos != kNoEntry;
         pos = find_dir_entry(m, pos + kDirEntrySize, pattern)) {
      if (m.directory_buffer[pos] == kEntryDeleted) continue;
      found = true;
      out.out("Killing \"" + dir_name_text(&m.directory_buffer[pos], ctx.name_text) + "\"");
      if (release_chain(m, pos) == Release::kWriteProtected) {
        out.out(" Write protected");
        result = 0;
      }
      out.out("\n");
    }
    // A write-protected match also counts as found. Later arguments still run after a failure, and
    // result never returns to 1.
    if (!found) result = report_not_found(out, argv[i]);
  }
  return result;
}

}  // namespace vfimg
