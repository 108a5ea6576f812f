#include "frontend/entry.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/numbers.h"
#include "diskfile/diskfile_lock.h"
#include "frontend/command_line.h"
#include "frontend/command_table.h"
#include "frontend/mount_failure.h"
#include "fs/mount.h"

namespace vfimg {
namespace {

constexpr int kStatusBadCommandLine = 1;
constexpr int kStatusFailedCommand = 254;
constexpr int kStatusNoRun = 255;
constexpr long kLargestImageNumber = 255;

// Runs the command at argv[pos] on the mounted image; returns the status,
// which is that of a failure when any command of a shell session failed. An
// unknown command word is a usage error.
int run_command(Context& ctx, int argc, char** argv, int pos) {
  if (pos >= argc) {
    show_usage(ctx, 0, nullptr);
    return 0;
  }
  upcase_word(argv[pos]);
  const CommandEntry* entry = find_command(argv[pos]);
  if (entry == nullptr) {
    ctx.mount.out->out("Command not found\n");
    return kStatusNoRun;
  }
  dispatch_command(ctx, *entry, argc - pos, argv + pos);
  return ctx.command_failed ? kStatusFailedCommand : 0;
}

// Largest DiskFile read whole to tell why it did not mount.
constexpr long long kLargestExplainedFile = 64ll << 20;

// Says on standard error why the image did not mount, and where to look,
// unless a DiskFile call failed: its reason has been given already.
void explain_mount_failure(Host& host, Output& out, const MountState& mount) {
  if (!host.last_error().empty()) return;
  out.flush();  // the reason follows "Diskfile mount error"
  long long length = host.length(mount.disk_handle);
  if (length < 0 || length > kLargestExplainedFile) return;
  std::vector<uint8_t> file(static_cast<size_t>(length));
  if (read_fully_at(host, mount.disk_handle, 0, file.data(), file.size()) != length) return;
  std::string reason = mount_failure_reason(file, mount.image_number);
  report_failure_reason(out, mount.disk_path,
                        reason + "; vfimg-disk check " + mount.disk_path + " tells more");
}

// A write-back refused for the image's write protection is no host failure:
// says so, and how to lift it.
void explain_write_protection(Output& out, const MountState& mount) {
  out.flush();
  unsigned number = mount.image_number == 0 ? 256u : mount.image_number;
  report_failure_reason(out, mount.disk_path,
                        "image " + std::to_string(number) +
                            " is write-protected, so its changes were not written (vfimg-disk "
                            "protect " +
                            mount.disk_path + " " + std::to_string(number) + " off lifts it)");
}

bool only_word_is(int argc, char** argv, const char* word) {
  return argc == 2 && std::strcmp(argv[1], word) == 0;
}

}  // namespace

int run_vfimg(Host& host, Output& out, int argc, char** argv) {
  if (only_word_is(argc, argv, "--version")) {
    out.outf("vfimg %s\n", VFIMG_VERSION);
    return 0;
  }
  out.out("VQ3ZK's N88-DiskBASIC Diskfile Treat Utility\n\n");
  MountState mount;
  mount.host = &host;
  mount.out = &out;
  Context ctx{host, mount};
  if (host.names_are_utf8()) ctx.name_text = NameText::kUtf8Katakana;
  if (argc < 3) {
    show_usage(ctx, 0, nullptr);
    return only_word_is(argc, argv, "--help") ? 0 : kStatusNoRun;
  }
  if (auto comspec = host.get_env("COMSPEC")) {
    ctx.interpreter_path = *comspec;
    ctx.interpreter_from_env = true;
  }
  mount.disk_path = argv[1];
  LockedFile disk =
      open_diskfile(host, out, argv[1], OpenMode::kReadWrite, LockMode::kExclusive, "vfimg");
  if (disk.handle == kNoFile) {
    if (disk.open_failed || disk.journal_failed) out.out("Diskfile open error\n\n");
    if (disk.open_failed) report_host_failure(out, host, mount.disk_path);
    return kStatusNoRun;
  }
  mount.disk_handle = disk.handle;
  int pos = 2;
  if (std::strchr(argv[2], ':') != nullptr) {
    // A number the 8-bit image number cannot hold would select another image
    // than the one asked for, so it is refused rather than cut.
    long number = parse_decimal(argv[2]);
    if (number < 0 || number > kLargestImageNumber) {
      out.outf("Diskimage number out of range (0 to 255): %s\n", argv[2]);
      host.close(mount.disk_handle);
      return kStatusNoRun;
    }
    mount.image_number = static_cast<uint8_t>(number);
    pos = 3;
  }
  int status = kStatusNoRun;
  if (!mount_image(mount, mount.image_number)) {
    out.out("Diskfile mount error\n");
    explain_mount_failure(host, out, mount);
  } else {
    status = run_command(ctx, argc, argv, pos);
    if (!unmount_image(mount)) {
      out.out("Diskfile unmount error\n");
      // Changes that never reached the DiskFile are a failed run, not a success.
      if (status == 0) status = kStatusFailedCommand;
    }
  }
  if (mount.write_refused) explain_write_protection(out, mount);
  host.close(mount.disk_handle);
  out.flush();
  return status;
}

int run_vfimg_from_raw_line(Host& host, Output& out, std::string_view raw) {
  SplitResult split =
      split_command_line(raw, [&](const std::string& dir) { return host.list_directory(dir); });
  if (split.error) {
    out.err(split_error_message(*split.error));
    out.flush();
    return kStatusBadCommandLine;
  }
  std::vector<char*> argv;
  for (std::string& w : split.words) argv.push_back(w.data());
  argv.push_back(nullptr);
  return run_vfimg(host, out, static_cast<int>(split.words.size()), argv.data());
}

}  // namespace vfimg
