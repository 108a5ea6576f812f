// The command handler convention and the CommandTable.
//
// A handler receives the run's Context, then (argc, argv): argc counts the
// command word, argv[0] is that word in upper case (as the table names it),
// argv[1..argc-1] are the command's arguments unchanged, argv[argc] is null.
// It returns non-zero on success and 0 on failure, after printing its own
// reason; the dispatcher then prints "\nCommand '%s' execute error\n".
// Handlers run with the image mounted and set m.fat_dir_modified whenever they
// change the FAT table or the directory buffer.
#pragma once

#include <cstdint>
#include <string>

#include "diskfile/mount_state.h"
#include "fs/name_text.h"
#include "host/host.h"

namespace vfimg {

// What a handler works with: the host, the mounted image, and the few values
// the entry sequence sets once per run.
struct Context {
  Host& host;
  MountState& mount;
  std::string interpreter_path = "command.com";
  bool interpreter_from_env = false;  // COMSPEC was set
  bool chkdsk_verbose = false;        // the verbose switch of the last CHKDSK
  // How stored names are shown and how host names and typed names become
  // stored bytes: UTF-8 katakana when the host's names are UTF-8.
  NameText name_text = NameText::kBytes;
  // A command of this run failed, or a SYNC could not write its changes back.
  // Shell mode goes on after such a failure, but the run then ends with the
  // status of a failed command, so a script learns of it.
  bool command_failed = false;
};

using Handler = int (*)(Context& ctx, int argc, char** argv);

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

// Upper-cases the letters a-z of a word in place.
void upcase_word(char* word);

// Runs one table row: refuses commands that need an image while none is
// mounted, calls the handler and prints the execute-error line on failure
// (setting ctx.command_failed). Returns the handler's result (0 when refused).
int dispatch_command(Context& ctx, const CommandEntry& entry, int argc, char** argv);

// Writes the 24-line usage text; returns 1.
int show_usage(Context& ctx, int argc, char** argv);

}  // namespace vfimg
