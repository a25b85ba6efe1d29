/*
 * Windows reading of a whole file by path through a handle that closes itself. Other programs may
 * keep reading and writing the file while it is read.
 */
#include <windows.h>
// after windows.h
#include <fmt/format.h>

#include <memory>

#include "local/atomic_file.h"
#include "local/windows_error.h"

namespace corvish::local {
namespace {

// Lets unique_ptr close the handle on every return path.
struct HandleCloser {
  void operator()(HANDLE h) const { CloseHandle(h); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

}  // namespace

Result<std::string> ReadFileText(const std::string& path) {
  Handle file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    // INVALID_HANDLE_VALUE is not null, so the unique_ptr would otherwise pass it to CloseHandle.
    file.release();
    return SystemError("open", path, GetLastError());
  }
  std::string content;
  char buf[8192];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(file.get(), buf, sizeof buf, &n, nullptr)) {
      return SystemError("read", path, GetLastError());
    }
    // A successful read of zero bytes marks the end of the file.
    if (n == 0) break;
    content.append(buf, n);
  }
  return content;
}

}  // namespace corvish::local
