// The CommandTable: the command words of vfimg, their handlers (whose
// convention commands/context.h states) and the dispatcher.
#pragma once

#include "base/numbers.h"
#include "commands/context.h"

namespace vfimg {

struct CommandEntry {
  const char* name;  // upper-case command word
  Handler handler;
  // Refused while no image is mounted: after a failed SYNC, or after another
  // program changed the DiskFile under the mount.
  bool needs_image;
};

// The table in lookup order, ended by an entry whose name is null.
extern const CommandEntry kCommandTable[];

// The first row whose name equals `word` exactly, or nullptr.
const CommandEntry* find_command(const char* word);

// Runs one table row: refuses commands that need an image while none is
// mounted, calls the handler and prints the execute-error line on failure
// (setting ctx.command_failed). Returns the handler's result (0 when refused).
int dispatch_command(Context& ctx, const CommandEntry& entry, int argc, char** argv);

// Writes the 24-line usage text; returns 1.
int show_usage(Context& ctx, int argc, char** argv);

}  // namespace vfimg
