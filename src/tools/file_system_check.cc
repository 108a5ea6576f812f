#include "tools/file_system_check.h"

#include <cstdio>

#include "fs/chain_check.h"
#include "fs/mount.h"

namespace vfimg {
namespace {

constexpr size_t kMaxMountableImage = 256;

DiskProblem as_disk_problem(const MountState& m, size_t image, const ChainProblem& p,
                            NameText form) {
  return {image, problem_offset(m, p), stored_to_host(problem_text(p), form)};
}

}  // namespace

bool check_file_systems(Host& host, Output& out, const std::string& path,
                        const DiskFileLayout& layout, NameText form,
                        std::vector<DiskProblem>& problems) {
  MountState m;
  m.host = &host;
  m.out = &null_output();  // the findings are reported as problems instead
  m.disk_path = path;
  m.disk_handle = host.open(path, OpenMode::kRead);
  if (m.disk_handle == kNoFile) {
    out.errf("vfimg-disk: cannot open %s: %s\n", path.c_str(), host.last_error().c_str());
    return false;
  }
  for (const ImageSpan& image : layout.images) {
    if (!image.header_whole || image.number > kMaxMountableImage) continue;
    if (!mount_image(m, static_cast<uint8_t>(image.number))) continue;
    for (const ChainProblem& p : check_chains_read_only(m)) {
      problems.push_back(as_disk_problem(m, image.number, p, form));
    }
    // Nothing was changed, so unmounting writes nothing.
    unmount_image(m);
  }
  host.close(m.disk_handle);
  return true;
}

}  // namespace vfimg
