#include "frontend/command_table.h"

#include <cstdio>
#include <cstring>

#include "commands/file_commands.h"
#include "frontend/shell.h"
#include "maintenance/maintenance.h"

namespace vfimg {

// Lookup order matters: the first row whose name equals the word wins.
// Commands that need the mounted image are refused while none is mounted.
// clang-format off
const CommandEntry kCommandTable[] = {
    {"FILES", files_command, true},
    {"CHKDSK", check_disk, true},
    {"NAME", name_command, true},
    {"LOAD", load_files, true},
    {"BLOAD", load_files, true},
    {"SAVE", save_files, true},
    {"BSAVE", save_files, true},
    {"KILL", kill_command, true},
    {"CHMOD", chmod_command, true},
    {"READ", direct_access, true},
    {"WRITE", direct_access, true},
    {"CLEAN", clean_disk, true},
    {"SHELL", shell_mode, false},
    {"SYNC", sync_image, false},
    {"USAGE", show_usage, false},
    {"HELP", show_usage, false},
    {"?", show_usage, false},
    {nullptr, nullptr, false},
};
// clang-format on

const CommandEntry* find_command(const char* word) {
  for (const CommandEntry* e = kCommandTable; e->name != nullptr; ++e) {
    if (std::strcmp(e->name, word) == 0) return e;
  }
  return nullptr;
}

int dispatch_command(Context& ctx, const CommandEntry& entry, int argc, char** argv) {
  int result = 0;
  if (entry.needs_image && !ctx.mount.mounted) {
    ctx.mount.out->out("No diskimage mounted; SYNC to mount it again\n");
  } else {
    result = entry.handler(ctx, argc, argv);
  }
  if (result == 0) {
    ctx.mount.out->outf("\nCommand '%s' execute error\n", entry.name);
    ctx.command_failed = true;
  }
  return result;
}

}  // namespace vfimg
