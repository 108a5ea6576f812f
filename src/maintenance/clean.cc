/*
 * Runs clean_image with an optional hex fill byte, 0xFF without one; returns 0 for extra arguments
 * or a failed write.
 */
#include "fs/clean.h"

#include "base/numbers.h"
#include "maintenance/maintenance.h"

namespace vfimg {

int clean_disk(Context& ctx, int argc, char** argv) {
  if (argc > 2) return 0;
  uint8_t fill = argc == 2 ? parse_hex2(argv[1]) : 0xFF;
  return clean_image(ctx.mount, fill, *ctx.mount.out) == CleanResult::kWriteFailed ? 0 : 1;
}

}  // namespace vfimg
