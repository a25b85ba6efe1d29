#include <windows.h>
// after windows.h
#include <fcntl.h>
#include <fmt/format.h>
#include <io.h>

#include <cerrno>

#include "local/file_lock.h"

namespace corvish::local {
namespace {

// Windows locks are binding: a locked byte cannot be read or written through any other
// handle. One byte far past the end of any real file locks nobody out of the text.
OVERLAPPED LockedByte() {
  OVERLAPPED at{};
  at.Offset = 0;
  at.OffsetHigh = 0x40000000;
  return at;
}

int ErrnoOf(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return EACCES;
    default:
      return EIO;
  }
}

}  // namespace

// Shared for deleting too: a rename may then replace the file while it is open here.
int OpenToLock(const std::string& path) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    errno = ErrnoOf(GetLastError());
    return -1;
  }
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDONLY | _O_BINARY);
  if (fd < 0) CloseHandle(file);
  return fd;
}

Result<bool> LockOpenFile(int fd) {
  HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  OVERLAPPED at = LockedByte();
  if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) return true;
  DWORD code = GetLastError();
  if (code == ERROR_NOT_SUPPORTED || code == ERROR_INVALID_FUNCTION) return false;
  return Fail(fmt::format("system error {}", code));
}

void UnlockOpenFile(int fd) {
  HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  OVERLAPPED at = LockedByte();
  UnlockFileEx(file, 0, 1, 0, &at);
}

}  // namespace corvish::local
