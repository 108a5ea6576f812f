// Why image n of a DiskFile did not mount, in words for the user, so that
// "Diskfile mount error" does not stand alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vfimg {

// The reason, for `file` (the whole DiskFile) and the image number as the
// "n:" word gave it (0 is the 256th): "not a DiskFile (header ...)" when the
// first image's header is cut short, gives an unknown media type or an
// image size the file cannot hold; "has no image 3 (it holds 2)" when the
// walk by the image sizes ends before image n; otherwise what is known of
// image n.
std::string mount_failure_reason(const std::vector<uint8_t>& file, uint8_t image_number);

}  // namespace vfimg
