// vfimg-disk: creates DiskFiles and their images, lists and checks them, sets
// an image's disk name and write protection, and moves images in from and out
// to raw sector dumps (see raw_dump.h). Every command reads and
// writes through the Host, writes its results to the result stream of the
// Output it is handed and, when it fails, one line "vfimg-disk: REASON" to its
// reason stream, and returns the exit status. A command that fails leaves the
// DiskFile as it was: new, add, extract, remove, import and export put a new
// file in place by the host's replace recipe (host_output.h), which replaces
// only an ordinary file of one name (a link, also one to the DiskFile, a
// device, a pipe or a hard-linked file is refused); name and protect check
// everything first and then change the header bytes in place with one write.
// A pipe is never opened as a DiskFile or a dump.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "diskfile/disk_format.h"
#include "host/host.h"
#include "host/output.h"

namespace vfimg {

inline constexpr int kDiskToolOk = 0;
inline constexpr int kDiskToolProblems = 1;  // check found problems, export filled sectors
inline constexpr int kDiskToolFailed = 2;    // bad usage, or the command failed

inline constexpr uint8_t kDefaultFill = 0xE5;  // export's data for a sector it cannot read

// Runs one command line; args are the words after the program name. Without
// words writes the usage to the reason stream and fails; "help", "--help" and
// "-h" write it to the result stream, "help COMMAND" that command's usage with
// an example, and "--version" the version. list and check take one or more
// DiskFiles; with several, each one's report follows a line "FILE:" and an
// empty line parts them, and the status is the worst of them (failed over
// problems found over none).
int run_disk_tool(Host& host, Output& out, const std::vector<std::string>& args);

// Creates `path` holding one formatted, empty image. Refuses an existing file
// unless `force`. Disk names here are typed in the host's text form: where
// names are UTF-8, each half-width katakana character becomes its one stored
// byte (as stored file names do), and the stored bytes are at most 16.
int disk_new(Host& host, Output& out, const std::string& path, MediaType media,
             const std::string& name, bool force);

// Appends a formatted, empty image to the existing DiskFile and prints its
// number. Refuses a file whose image sizes do not add up to its length (the
// new image could not be selected by its number) and one that already holds
// 256 images.
int disk_add(Host& host, Output& out, const std::string& path, MediaType media,
             const std::string& name);

// One line per image: number, disk name, media type, write protection, image
// size and, where the image mounts, its files and free clusters; a damaged
// image also shows its first problem and how many more there are. Returns
// kDiskToolProblems for a file that holds no image or an image that does not
// mount (not a DiskFile, or a damaged one).
int disk_list(Host& host, Output& out, const std::string& path);

// Sets the disk name of image n (bytes 0x00-0x19 of its header, zero-padded).
int disk_name(Host& host, Output& out, const std::string& path, const std::string& number,
              const std::string& name);

// Sets (0x10) or clears (0x00) the write protection byte of image n.
int disk_protect(Host& host, Output& out, const std::string& path, const std::string& number,
                 bool on);

// Copies image n, byte for byte, into the new DiskFile `target`. Refuses an
// existing `target` unless `force`, and an image that runs past the file's end.
int disk_extract(Host& host, Output& out, const std::string& path, const std::string& number,
                 const std::string& target, bool force);

// Takes image n out of the DiskFile; the images after it move up by one.
// Refuses to remove the only image.
int disk_remove(Host& host, Output& out, const std::string& path, const std::string& number);

// Prints every structural problem of every image (see disk_check.h) and,
// for each image that mounts, what CHKDSK would find in its FAT (see
// file_system_check.h), one per line, then "N images, no problems" or
// "N images, M problems". Changes nothing. Returns kDiskToolProblems when
// there is any.
int disk_check(Host& host, Output& out, const std::string& path);

// Makes an image from the sector dump `raw`, of the media given or, without
// one, of the media its size is a dump of (any other size is refused, naming
// the sizes that would do). Without `append` it becomes the new file `path`
// (an existing one only with `force`); with `append` it is added to the
// DiskFile `path` as add does it, and its number printed. The sector headers
// are those of a new image, the data those of the dump. A dump whose FAT
// does not reserve its own FAT and directory track holds no N88-DiskBASIC
// file system (a blank formatted disk, another system's disk): the image is
// still written, with a warning on standard error, and the status is
// kDiskToolProblems.
int disk_import(Host& host, Output& out, const std::string& path, const std::string& raw,
                std::optional<MediaType> media, const std::string& name, bool append, bool force);

// Writes image n as the sector dump `raw` (an existing file only with
// `force`). Each sector vfimg cannot read is written as 256 bytes of `fill`
// and reported on the reason stream with its H, C, R; then the status is
// kDiskToolProblems. Refuses an image that runs past the file's end or whose
// media type is unknown.
int disk_export(Host& host, Output& out, const std::string& path, const std::string& number,
                const std::string& raw, uint8_t fill, bool force);

// The bytes of a formatted, empty image as new and add write them.
std::vector<uint8_t> formatted_image(MediaType media, const std::string& name);

}  // namespace vfimg
