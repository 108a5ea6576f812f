// The bundled sample DiskFile (samples/sample.d88): one 2D image with a few
// files, built from the image builder so it can be regenerated exactly.
#pragma once

#include <cstdint>
#include <vector>

namespace vfimg {

std::vector<uint8_t> build_sample_image();

}  // namespace vfimg
