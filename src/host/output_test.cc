#include "host/output.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "test_support.h"

namespace vfimg {
namespace {

// A fully buffered result stream (a file, a pipe, the Windows console) still
// shows its text before a reason written after it.
TEST(StdioOutput, FlushesTheResultStreamBeforeAReason) {
  test::TempDir dir;
  std::string out_path = dir.file("out"), err_path = dir.file("err");
  std::FILE* out = std::fopen(out_path.c_str(), "wb");
  std::FILE* err = std::fopen(err_path.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  ASSERT_NE(err, nullptr);
  ASSERT_EQ(std::setvbuf(out, nullptr, _IOFBF, 4096), 0);
  StdioOutput o(out, err);
  o.out("Diskfile mount error\n");
  EXPECT_EQ(std::filesystem::file_size(out_path), 0u) << "not buffered: the test shows nothing";
  o.err("vfimg: disk.d88: why\n");
  EXPECT_EQ(std::filesystem::file_size(out_path), 21u);
  std::fclose(out);
  std::fclose(err);
}

// Result and reasons interleave as written, and a take starts the next text.
TEST(JoinedOutput, KeepsBothStreamsInTheOrderWritten) {
  JoinedOutput o;
  o.out("Saving \"A\" ");
  o.err("vfimg: A: why\n");
  o.outf("Disk full%s", "\n");
  EXPECT_EQ(o.take(), "Saving \"A\" vfimg: A: why\nDisk full\n");
  o.err("next\n");
  EXPECT_EQ(o.take(), "next\n");
  EXPECT_EQ(o.take(), "");
}

}  // namespace
}  // namespace vfimg
