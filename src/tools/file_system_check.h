// The file system check of vfimg-disk: each image is mounted read-only with
// vfimg's own mount code and its FAT is read as CHKDSK reads it, without any
// repair. Every finding is a DiskProblem with the image number and the file
// offset of the FAT byte (or directory entry byte) at fault.
#pragma once

#include <string>
#include <vector>

#include "fs/chain_check.h"
#include "fs/name_text.h"
#include "host/host.h"
#include "host/output.h"
#include "tools/disk_check.h"

namespace vfimg {

// The findings of every image of `layout` that mounts (images that do not
// mount are the structure check's to report). File names in the findings are
// in `form`. An empty file, whose start cluster is an end mark (0xC0 or more)
// as SAVE stores it, is sound: it goes to `notes`, not to `problems`. False,
// after the host's reason on the reason stream of `out`, when the DiskFile
// cannot be opened.
bool check_file_systems(Host& host, Output& out, const std::string& path,
                        const DiskFileLayout& layout, NameText form,
                        std::vector<DiskProblem>& problems, std::vector<DiskProblem>& notes);

}  // namespace vfimg
