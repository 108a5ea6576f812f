/*
 * Turns the argument count into the verbose flag and runs the chain repair with it.
 */
#include "fs/repair.h"
#include "maintenance/maintenance.h"

namespace vfimg {

int check_disk(Context& ctx, int argc, char** /*argv*/) {
  if (argc > 2) return 0;
  ctx.chkdsk_verbose = argc == 2;
  repair_chains(ctx.mount, ctx.chkdsk_verbose, ctx.name_text, *ctx.mount.out);
  return 1;
}

}  // namespace vfimg
