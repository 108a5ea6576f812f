/*
 * Mounts the images of a DiskFile one after another on a single MountState, has their chains
 * checked and sorts what is found into problems and notes. The handle is opened once and shared by
 * the mounts, so it is closed only after the loop. The helpers take offsets from the mounted
 * state, so they must run before unmount_image.
 */
#include "tools/file_system_check.h"

#include <cstdio>

#include "fs/chain_check.h"
#include "fs/fat.h"
#include "fs/mount.h"

namespace vfimg {
namespace {

constexpr size_t kMaxMountableImage = 256;

DiskProblem as_disk_problem(const MountState& m, size_t image, const ChainProblem& p,
                            NameText form) {
  return {image, problem_offset(m, p), stored_to_host(problem_text(p), form)};
}

// An entry whose start cluster is an end mark holds no cluster: an empty file.
bool is_empty_file(const ChainProblem& p) {
  return p.kind == ChainProblem::Kind::kFileFault && p.fault == ChainFault::kIllegalStart &&
         p.cluster >= kFatEndMark;
}

DiskProblem empty_file_note(const MountState& m, size_t image, const ChainProblem& p,
                            NameText form) {
  // Room for "0xC0" and its terminating zero, with some to spare.
  char start[8];
  std::snprintf(start, sizeof start, "0x%02X", p.cluster);
  return {
      image, problem_offset(m, p),
      stored_to_host("note: file \"" + p.name + "\" is empty (start cluster " + start + ")", form)};
}

}  // namespace

bool check_file_systems(Host& host, Output& out, const std::string& path,
                        const DiskFileLayout& layout, NameText form,
                        std::vector<DiskProblem>& problems, std::vector<DiskProblem>& notes) {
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
    // An image with an incomplete header or a number above kMaxMountableImage is passed over
    // without a finding, and so is one that fails to mount below; the loop goes on with the next.
    if (!image.header_whole || image.number > kMaxMountableImage) continue;
    if (!mount_image_at(m, static_cast<uint32_t>(image.offset))) {
      continue;
    }
    for (const ChainProblem& p : check_chains_read_only(m)) {
      if (is_empty_file(p)) {
        notes.push_back(empty_file_note(m, image.number, p, form));
      } else {
        problems.push_back(as_disk_problem(m, image.number, p, form));
      }
    }
    // Nothing was changed, so unmounting writes nothing.
    unmount_image(m);
  }
  host.close(m.disk_handle);
  return true;
}

}  // namespace vfimg
