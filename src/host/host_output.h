// Host files that LOAD, BLOAD and READ write: each is written under a
// temporary name in its own folder and renamed into place only when it is
// complete, so a failure leaves the file of that name as it was and nothing
// half-written behind. A replaced file's permission bits are kept.
#pragma once

#include <string>

#include "host/host.h"

namespace vfimg {

class HostOutput {
 public:
  // What to do when the destination exists and is no ordinary file of one
  // name (a link, a folder, a device, a pipe, a hard-linked file).
  enum class Other {
    kRefuse,        // names from an image: never write anything but an ordinary file
    kWriteInPlace,  // a device such as /dev/null, a pipe or a link: written as it is
  };
  enum class Opened { kOk, kRefused, kFailed };

  // The host's reasons for failures go to the reason stream of `out`.
  HostOutput(Host& host, Output& out, std::string path)
      : host_(host), out_(out), path_(std::move(path)) {}
  // Abandons the file unless it was committed.
  ~HostOutput();
  HostOutput(const HostOutput&) = delete;
  HostOutput& operator=(const HostOutput&) = delete;

  // Opens the file to write. kRefused when the destination is no ordinary
  // file and `other` is kRefuse; kFailed when the host refused (its reason
  // was written to the reason stream, naming the destination).
  Opened open(Other other);
  FileHandle handle() const { return handle_; }

  // Closes the file and puts it in place; false (after printing the host's
  // reason) when that fails, the destination then being as it was.
  bool commit();
  // Closes the file and removes what was written, unless it was written in
  // place.
  void abandon();

 private:
  Host& host_;
  Output& out_;
  std::string path_;       // the destination
  std::string temp_;       // "" while writing in place
  bool replaces_ = false;  // an ordinary file of that name was there
  FileHandle handle_ = kNoFile;
};

}  // namespace vfimg
