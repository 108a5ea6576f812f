// A build without a line-editing library reads terminal lines as plain input.
#include "host/line_editor.h"

namespace vfimg {

std::unique_ptr<LineEditor> make_line_editor() { return nullptr; }

}  // namespace vfimg
