#include "host/windows_names.h"

#include <array>
#include <cstring>

namespace vfimg {
namespace {

bool refused_by_windows(unsigned char ch) {
  return ch < 0x20 || std::strchr("\\/:<>\"|?*", ch) != nullptr;
}

char upper(char ch) { return ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch; }

bool equals_ignoring_case(const std::string& text, const char* word) {
  if (text.size() != std::strlen(word)) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (upper(text[i]) != word[i]) return false;
  }
  return true;
}

// Whether `base` (the name up to its first dot, trailing spaces removed) is
// one of the device words Windows opens in every folder.
bool is_device_word(const std::string& base) {
  static constexpr std::array<const char*, 6> kWords = {"CON", "PRN",    "AUX",
                                                        "NUL", "CONIN$", "CONOUT$"};
  for (const char* word : kWords) {
    if (equals_ignoring_case(base, word)) return true;
  }
  if (base.size() != 4) return false;
  std::string port = base.substr(0, 3);
  auto digit = static_cast<unsigned char>(base[3]);
  // 0xB9, 0xB2 and 0xB3 are the superscript digits one, two and three of the
  // Western code page, which Windows also takes as port numbers.
  bool port_number =
      (digit >= '0' && digit <= '9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
  return port_number && (equals_ignoring_case(port, "COM") || equals_ignoring_case(port, "LPT"));
}

}  // namespace

std::string windows_file_name(const std::string& name) {
  std::string mapped = name;
  for (char& ch : mapped) {
    if (refused_by_windows(static_cast<unsigned char>(ch))) ch = '_';
  }
  for (size_t i = mapped.size(); i > 0 && (mapped[i - 1] == '.' || mapped[i - 1] == ' '); --i) {
    mapped[i - 1] = '_';
  }
  if (mapped.empty()) return "_";
  size_t base_end = mapped.find('.');
  if (base_end == std::string::npos) base_end = mapped.size();
  size_t word_end = base_end;
  while (word_end > 0 && mapped[word_end - 1] == ' ') --word_end;
  if (is_device_word(mapped.substr(0, word_end))) mapped.insert(word_end, 1, '_');
  return mapped;
}

}  // namespace vfimg
