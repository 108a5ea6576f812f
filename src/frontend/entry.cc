#include "frontend/entry.h"

#include <cstdio>
#include <cstring>

#include "diskfile/diskfile_lock.h"
#include "diskfile/mount.h"
#include "frontend/commands.h"
#include "frontend/hex.h"

namespace vfimg {
namespace {

constexpr int kStatusFailedCommand = 254;
constexpr int kStatusNoRun = 255;

// Runs the command at argv[pos] on the mounted image; returns the status,
// which is that of a failure when any command of a shell session failed.
int run_command(Context& ctx, int argc, char** argv, int pos) {
  if (pos >= argc) {
    show_usage(ctx, 0, nullptr);
    return 0;
  }
  upcase_word(argv[pos]);
  const CommandEntry* entry = find_command(argv[pos]);
  if (entry == nullptr) {
    std::printf("Command not found\n");
    return 0;
  }
  dispatch_command(ctx, *entry, argc - pos, argv + pos);
  return ctx.command_failed ? kStatusFailedCommand : 0;
}

}  // namespace

int run_vfimg(Host& host, int argc, char** argv) {
  std::printf("VQ3ZK's N88-DiskBASIC Diskfile Treat Utility\n\n");
  MountState mount;
  mount.host = &host;
  Context ctx{host, mount};
  if (argc < 3) {
    show_usage(ctx, 0, nullptr);
    return kStatusNoRun;
  }
  if (auto comspec = host.get_env("COMSPEC")) {
    ctx.interpreter_path = *comspec;
    ctx.interpreter_from_env = true;
  }
  LockedFile disk = open_locked(host, argv[1], OpenMode::kReadWrite, "vfimg");
  if (disk.handle == kNoFile) {
    if (disk.open_failed) std::printf("Diskfile open error\n\n");
    return kStatusNoRun;
  }
  mount.disk_handle = disk.handle;
  int pos = 2;
  if (std::strchr(argv[2], ':') != nullptr) {
    mount.image_number = static_cast<uint8_t>(parse_decimal(argv[2]));
    pos = 3;
  }
  int status = kStatusNoRun;
  if (!mount_image(mount, mount.image_number)) {
    std::printf("Diskfile mount error\n");
  } else {
    status = run_command(ctx, argc, argv, pos);
    if (!unmount_image(mount)) {
      std::printf("Diskfile unmount error\n");
      // Changes that never reached the DiskFile are a failed run, not a success.
      if (status == 0) status = kStatusFailedCommand;
    }
  }
  host.close(mount.disk_handle);
  std::fflush(stdout);
  return status;
}

}  // namespace vfimg
