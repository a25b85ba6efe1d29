#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <cstring>

#include "common/system.h"
#include "local/file_lock.h"

namespace corvish::local {

int OpenToLock(const std::string& path) { return system::OpenToRead(path); }

// flock, not fcntl's record locks: those go with any close of the file by this process, and
// the file is opened again to be read while the lock is held.
Result<bool> LockOpenFile(int fd) {
  for (;;) {
    if (::flock(fd, LOCK_EX) == 0) return true;
    switch (errno) {
      case EINTR:
        continue;
      case ENOLCK:  // a network file system without its lock service
      case EOPNOTSUPP:
      case EINVAL:
        return false;
      default:
        return Fail(std::strerror(errno));
    }
  }
}

void UnlockOpenFile(int fd) { ::flock(fd, LOCK_UN); }

}  // namespace corvish::local
