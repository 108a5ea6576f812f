// Writes the bundled sample DiskFile to the path given.
#include <cstdio>

#include "diskfile/sample_image.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make-sample OUTPUT\n");
    return 2;
  }
  std::vector<uint8_t> bytes = vfimg::build_sample_image();
  std::FILE* f = std::fopen(argv[1], "wb");
  if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() ||
      std::fclose(f) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
