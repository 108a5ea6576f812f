/*
 * Both lookups switch on the raw byte, so a value outside the enum falls to the default; a new
 * media type needs a case in each, and the returned pointers refer to constants nobody frees.
 */
#include "diskfile/geometry.h"

namespace vfimg {

const DiskGeometry* geometry_for_media(uint8_t media_type) {
  switch (media_type) {
    case static_cast<uint8_t>(MediaType::k2D):
      return &kGeometry2D;
    case static_cast<uint8_t>(MediaType::k2DD):
      return &kGeometry2DD;
    case static_cast<uint8_t>(MediaType::k2HD):
      return &kGeometry2HD;
    default:
      return nullptr;
  }
}

const char* media_name(uint8_t media_type) {
  switch (media_type) {
    case static_cast<uint8_t>(MediaType::k2D):
      return "2D";
    case static_cast<uint8_t>(MediaType::k2DD):
      return "2DD";
    case static_cast<uint8_t>(MediaType::k2HD):
      return "2HD";
    default:
      return nullptr;
  }
}

}  // namespace vfimg
