#pragma once
// The advisory lock that corvish's own writers of one file take in turn (`add` appending,
// `remove` replacing), so that none of them writes to a file another is replacing. Other
// programs are not held back by it; replacement looks after what they write (atomic_file.h).
#include <string>

#include "common/error.h"

namespace corvish::local {

// An open file whose lock this process holds, unless its file system keeps no locks. Closing
// it lets the lock go, and so does the end of the process, however it ends.
class LockedFile {
 public:
  LockedFile() = default;
  explicit LockedFile(int fd) : fd_(fd) {}
  ~LockedFile();
  LockedFile(LockedFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  LockedFile& operator=(LockedFile&& other) noexcept;
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;

  int fd() const { return fd_; }
  // The open file, which the caller closes from now on (and so lets the lock go).
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// Opens `path` with `open` (system::OpenToAppend, or OpenToLock below) and waits for its
// lock. A writer that held it may have replaced the file meanwhile, so that the name leads to
// another file by now: then the lock is taken again on that one. Errors read
// "open <path>: <reason>" or "lock <path>: <reason>".
Result<LockedFile> OpenLocked(const std::string& path, int (*open)(const std::string&));

// True when `path` still leads to the open file `fd`: no rename has given the name to another
// file since it was opened.
bool NameLeadsTo(const std::string& path, int fd);

// Opens for reading a file that is to be replaced while it stays open: without waiting (a
// FIFO) or taking a terminal; on Windows, shared so that a rename may replace it. -1 with
// errno set on failure.
int OpenToLock(const std::string& path);

// Waits until this process holds the lock of the open file `fd`; false, at once, when the
// file system keeps no such locks.
Result<bool> LockOpenFile(int fd);
// Lets the lock of the open file go while it stays open.
void UnlockOpenFile(int fd);

}  // namespace corvish::local
