#include "frontend/shell.h"

#include <optional>
#include <string>

#include "diskfile/track_cache.h"
#include "fs/mount.h"

namespace vfimg {
namespace {

bool is_exit_word(const std::string& word) { return word == "EXIT" || word == "QUIT"; }

std::string join_words(const std::vector<char*>& words) {
  std::string joined;
  for (char* const* w = words.data(); *w != nullptr; ++w) {
    if (w != words.data()) joined += ' ';
    joined += *w;
  }
  return joined;
}

}  // namespace

std::vector<char*> split_shell_line(char* line) {
  std::vector<char*> words;
  bool quoted = false;
  bool in_word = false;
  // Quotes are removed by copying the rest of the line down over them; `out`
  // never passes `in`, so each character is read before it can be overwritten.
  char* out = line;
  for (const char* in = line; *in != '\0'; ++in) {
    if (*in == '"') {
      quoted = !quoted;
    } else if (*in == ' ' && !quoted) {
      if (in_word) *out++ = '\0';
      in_word = false;
      continue;
    }
    if (!in_word) words.push_back(out);
    in_word = true;
    if (*in != '"') *out++ = *in;
  }
  *out = '\0';
  words.push_back(nullptr);
  return words;
}

void pass_to_interpreter(Context& ctx, const std::vector<char*>& words) {
  std::string path;
  std::vector<std::string> args;
  // Without COMSPEC a POSIX host's own shell stands in for the DOS command
  // interpreter; it needs the command's letter case as typed.
  std::optional<std::string> shell =
      ctx.interpreter_from_env ? std::nullopt : ctx.host.posix_shell();
  if (shell) {
    path = *shell;
    args = {path, "-c", join_words(words)};
  } else {
    path = ctx.interpreter_path;
    args = {path, "/C"};
    for (char* const* w = words.data(); *w != nullptr; ++w) args.emplace_back(*w);
    if (args.size() > 2) upcase_word(args[2].data());
  }
  ctx.mount.out->flush();  // what was printed must show before the program's own output
  RunResult run = ctx.host.run_program(path, args);
  if (!run.started) ctx.mount.out->errf("Error: %s\n", run.error.c_str());
}

bool run_shell_line(Context& ctx, const std::string& line) {
  std::vector<char> buffer(line.begin(), line.end());
  buffer.push_back('\0');
  std::vector<char*> words = split_shell_line(buffer.data());
  int argc = static_cast<int>(words.size()) - 1;
  std::string command = argc > 0 ? words[0] : "";
  upcase_word(command.data());
  if (is_exit_word(command)) return false;
  const CommandEntry* entry = find_command(command.c_str());
  if (entry == nullptr) {
    pass_to_interpreter(ctx, words);
  } else {
    upcase_word(words[0]);
    dispatch_command(ctx, *entry, argc, words.data());
  }
  return true;
}

int shell_mode(Context& ctx, int argc, char**) {
  if (argc != 1) return 0;
  std::string line;
  for (;;) {
    ctx.mount.out->out("\n");
    ctx.mount.out->flush();
    bool got_line = ctx.host.read_line(">", line, kMaxShellLine);
    distrust_diskfile(ctx.mount);  // another program may have written it meanwhile
    // The host's input leaves the cursor on the input line.
    ctx.mount.out->out("\n");
    if (!got_line || !run_shell_line(ctx, line)) return 1;
  }
}

int sync_image(Context& ctx, int, char**) {
  if (!unmount_image(ctx.mount)) {
    ctx.mount.out->out("Diskfile unmount error\n");
    ctx.command_failed = true;  // the remount drops the changes
  }
  if (!mount_image(ctx.mount, ctx.mount.image_number)) {
    ctx.mount.out->out("Diskfile mount error\n");
    return 0;
  }
  return 1;
}

}  // namespace vfimg
