/*
 * Fills an in-memory 2D image with two short texts and a patterned binary, all from constants, and
 * returns its bytes.
 */
#include "tools/sample_image.h"

#include <string>

#include "fs/directory.h"
#include "fs/image_builder.h"

namespace vfimg {

std::vector<uint8_t> build_sample_image() {
  ImageBuilder b(MediaType::k2D, "SAMPLE DISK");
  std::string hello = "10 PRINT \"HELLO, WORLD\"\r\n20 END\r\n\x1a";
  b.add_file("HELLO.BAS", std::vector<uint8_t>(hello.begin(), hello.end()));
  std::vector<uint8_t> code(3000);
  // The cast keeps the low byte: i = 37 gives 259, stored as 3. As 7 is odd, the pattern repeats
  // every 256 bytes.
  for (size_t i = 0; i < code.size(); ++i) code[i] = static_cast<uint8_t>(i * 7);
  b.add_file("GAME.BIN", code, 0, 0xC000);
  std::string readme = "Sample disk for vfimg.\r\n";
  b.add_file("README.TXT", std::vector<uint8_t>(readme.begin(), readme.end()), kAttrWriteProtect);
  return b.bytes();
}

}  // namespace vfimg
