#include "host/windows_names.h"

#include <gtest/gtest.h>

namespace vfimg {
namespace {

TEST(WindowsFileName, NamesNeverReachADeviceAStreamOrAnotherFolder) {
  struct Case {
    std::string stored;
    std::string written;
  };
  const Case cases[] = {
      {"HELLO.BAS", "HELLO.BAS"},
      {"A B.C", "A B.C"},
      // Streams, folders and the characters Windows refuses.
      {"A:B.C", "A_B.C"},
      {"X.BAS:S", "X.BAS_S"},
      {"..\\X.EVL", ".._X.EVL"},
      {"C:\\WIN.INI", "C__WIN.INI"},
      {"<>\"|?*.X", "______.X"},
      {std::string("A\x01\x1f\x7f.X"), std::string("A__\x7f.X")},
      // Windows drops trailing dots and blanks, which would merge names.
      {"ABC.", "ABC_"},
      {"AB  . ", "AB____"},
      {"......", "______"},
      // Device names in any case, with or without extension or blanks.
      {"CON", "CON_"},
      {"con.BAS", "con_.BAS"},
      {"NUL  .X", "NUL_  .X"},
      {"AUX.A.B", "AUX_.A.B"},
      {"PRN", "PRN_"},
      {"COM1.BIN", "COM1_.BIN"},
      {"lpt9", "lpt9_"},
      {"COM0", "COM0_"},
      {std::string("COM\xb9"), std::string("COM\xb9_")},
      {"CONIN$", "CONIN$_"},
      {"CONOUT$.X", "CONOUT$_.X"},
      {"CON:", "CON_"},
      // Not device names.
      {"CONX.BAS", "CONX.BAS"},
      {"COM10", "COM10"},
      {"XCON", "XCON"},
      {"COM", "COM"},
      // Katakana and other bytes of the upper half stay as they are.
      {std::string("\xb6\xc5.BAS"), std::string("\xb6\xc5.BAS")},
      {"", "_"},
  };
  for (const Case& c : cases) EXPECT_EQ(windows_file_name(c.stored), c.written) << c.stored;
}

}  // namespace
}  // namespace vfimg
