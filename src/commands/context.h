// The Context every command handler receives, and the handler convention.
//
// A handler receives the run's Context, then (argc, argv): argc counts the
// command word, argv[0] is that word in upper case (as the table names it),
// argv[1..argc-1] are the command's arguments unchanged, argv[argc] is null.
// It returns non-zero on success and 0 on failure, after printing its own
// reason; the dispatcher then prints "\nCommand '%s' execute error\n".
// Handlers run with the image mounted and set m.fat_dir_modified whenever they
// change the FAT table or the directory buffer.
#pragma once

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

}  // namespace vfimg
