// A run whose image does not mount, or whose changes the image's write
// protection keeps out, says why on standard error beside its messages on
// standard output.
#include "disk_inspect.h"
#include "e2e_harness.h"

namespace vfimg::test {
namespace {

// The order fixes what the cases expect: 2: must print the label TWO, and 3: is one past the last,
// hence "it holds 2" in its reason.
std::vector<uint8_t> two_images() {
  return join_images(
      {ImageBuilder(MediaType::k2D, "ONE").bytes(), ImageBuilder(MediaType::k2HD, "TWO").bytes()});
}

// Holds one file so that KILL has an entry to delete, while SAVE brings its own from the host. As
// the single image it is image 1 in both expected messages.
std::vector<uint8_t> protected_disk() {
  ImageBuilder b(MediaType::k2D, "LOCKED");
  b.add_file("OLD.BAS", bytes_of("10 END\r\n"));
  std::vector<uint8_t> bytes = b.bytes();
  bytes[kWriteProtectOffset] = 0x10;
  return bytes;
}

// Gives the whole line expected when a mount fails. The write-protect cases spell out their own,
// since it points to vfimg-disk protect instead.
std::string hint(const std::string& reason) {
  return "vfimg: disk.d88: " + reason + "; vfimg-disk check disk.d88 tells more\n";
}

// A refused write still prints its Saving or Killing line, so the bytes are compared to show that
// nothing landed.
void disk_unchanged(const E2EResult& r) { EXPECT_EQ(r.disk_after, r.disk_before); }

// A failed mount ends with 255, a refused write-back with 254. Designated initializers must follow
// the order in which E2ECase declares its members, so .check stays ahead of .expected_err.
const E2ECase kCases[] = {
    {.name = "an image past the last",
     .disk = two_images,
     .args = {"3:", "FILES"},
     .expected_out = "Diskfile mount error\n",
     .expected_status = 255,
     .expected_err = hint("has no image 3 (it holds 2)")},
    {.name = "a text file",
     .disk = [] { return bytes_of("not a disk image\n"); },
     .args = {"FILES"},
     .expected_out = "Diskfile mount error\n",
     .expected_status = 255,
     .expected_err = hint("not a DiskFile (header of 17 bytes, where one holds 688)")},
    {.name = "a header of an unknown media type",
     .disk =
         [] {
           std::vector<uint8_t> bytes = ImageBuilder(MediaType::k2D).bytes();
           // The rest of the header stays valid and of full length, so the run gets as far as the
           // media type, shown as 30 on standard output and 0x30 on standard error.
           bytes[kMediaTypeOffset] = 0x30;
           return bytes;
         },
     .args = {"FILES"},
     .expected_out = "Unknown Disktype : 30\nDiskfile mount error\n",
     .expected_status = 255,
     .expected_err = hint("not a DiskFile (header with the unknown media type 0x30)")},
    {.name = "the mounted image is fine",
     .disk = two_images,
     .args = {"2:", "FILES"},
     .expected_out = "volumelavel:TWO\n\nLeft crustor is 152\n",
     .expected_err = ""},
    // Write protection refuses the write-back; the host did not fail.
    {.name = "save onto a write-protected image",
     .disk = protected_disk,
     .args = {"SAVE", "NEW.BAS"},
     .expected_out = "Saving \"NEW.BAS\" to \"NEW   BAS\" Write protected\n\nDiskfile write error\n"
                     "\nCommand 'SAVE' execute error\n",
     .expected_status = 254,
     .host_files = {{"NEW.BAS", bytes_of("10 NEW\r\n")}},
     .check = disk_unchanged,
     .expected_err = "vfimg: disk.d88: image 1 is write-protected, so its changes were not "
                     "written (vfimg-disk protect disk.d88 1 off lifts it)\n"},
    {.name = "kill on a write-protected image",
     .disk = protected_disk,
     .args = {"KILL", "OLD.BAS"},
     .expected_out = "Killing \"OLD    BAS\"\nWrite protected\n\nDiskfile unmount error\n",
     .expected_status = 254,
     .check = disk_unchanged,
     .expected_err = "vfimg: disk.d88: image 1 is write-protected, so its changes were not "
                     "written (vfimg-disk protect disk.d88 1 off lifts it)\n"},
};

class MountReasonsE2E : public testing::TestWithParam<E2ECase> {};

TEST_P(MountReasonsE2E, Runs) { run_e2e_case(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Cases, MountReasonsE2E, testing::ValuesIn(kCases), E2ECaseName());

}  // namespace
}  // namespace vfimg::test
