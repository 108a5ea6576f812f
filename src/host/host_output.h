// The one recipe by which vfimg and vfimg-disk put a host file in place:
// the files LOAD, BLOAD and READ write, and the DiskFiles and sector dumps
// vfimg-disk makes. (vfimg's write-back changes the open DiskFile in place and
// does not come here.) The file is written under a temporary name in its own
// folder and renamed over the destination only when it is complete, so a
// failure leaves the file of that name as it was and nothing half-written:
//
//   1. The destination is an ordinary file of one name, or nothing. Anything
//      else (a link, also a dangling one, a folder, a device, a pipe, a file
//      with other names) is refused untouched, or written as it is where the
//      caller says so (Other). An existing file must be one this user could
//      open for writing: the replacement never bypasses a file's read-only
//      mark or permissions.
//   2. The temporary file ".vfimg-NAME.RANDOM.tmp" beside it is created
//      exclusively, so never through a link and never over another file;
//      RANDOM is 16 hexadecimal digits drawn anew for every try, and a name
//      found taken by a file (one a killed run left behind) is followed by
//      another, for as long as it takes.
//   3. When the file is complete: its data are synced, it is closed, it gets
//      the permission bits of the file it replaces, it is renamed over the
//      destination, and the folder is synced.
//
// Sync: every file put in place is durable, name included, when commit
// returns true without a warning; a run that reports a host file written has
// written it, even across a power loss. That costs one sync of the file and one of its folder
// per file. A destination written as it is (a device, a link) is not synced:
// a device may have nothing to sync.
#pragma once

#include <functional>
#include <string>

#include "host/host.h"
#include "host/output.h"

namespace vfimg {

class HostOutput {
 public:
  // What to do when the destination exists and is no ordinary file of one
  // name.
  enum class Other {
    kRefuse,        // never write anything but an ordinary file
    kWriteInPlace,  // a device such as /dev/null or a link: written as it is
  };
  enum class Opened { kOk, kRefused, kFailed };

  // Every failure's reason also goes to the reason stream of `out` as
  // "vfimg: PATH: REASON" (a caller that words its own hands null_output()
  // and reads reason()).
  HostOutput(Host& host, Output& out, std::string path)
      : host_(host), out_(out), path_(std::move(path)) {}
  // Abandons the file unless it was committed.
  ~HostOutput();
  HostOutput(const HostOutput&) = delete;
  HostOutput& operator=(const HostOutput&) = delete;

  // Opens the file to write. kRefused when the destination is no ordinary
  // file and `other` is kRefuse (reason "not an ordinary file of one name");
  // kFailed when an existing destination may not be written or the host
  // refused (reason the host's).
  Opened open(Other other);
  FileHandle handle() const { return handle_; }

  // Syncs and closes the file and puts it in place; false when that fails,
  // the destination then being as it was and the temporary file removed.
  // Only the sync of the folder comes after the rename, which cannot be
  // taken back: when it fails the file is in place all the same, commit
  // returns true and warning() says so.
  // When the host refuses the rename (Windows, while the destination is open)
  // and `before_retry` returns true, the rename is tried once more.
  bool commit(const std::function<bool()>& before_retry = nullptr);
  // Closes the file and removes what was written, unless it was written in
  // place.
  void abandon();

  // Why the latest open or commit failed.
  const std::string& reason() const { return reason_; }
  // After a commit that put the file in place: "" or why it may not be
  // durable yet ("written, but its folder could not be synced: REASON").
  const std::string& warning() const { return warning_; }

 private:
  bool failed(std::string reason);
  bool create_temporary();
  bool put_in_place(const std::function<bool()>& before_retry, bool& renamed);

  Host& host_;
  Output& out_;
  std::string path_;       // the destination
  std::string temp_;       // "" while writing in place
  bool replaces_ = false;  // an ordinary file of that name was there
  FileHandle handle_ = kNoFile;
  std::string reason_;
  std::string warning_;
};

}  // namespace vfimg
