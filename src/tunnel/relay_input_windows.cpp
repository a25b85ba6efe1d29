#include <windows.h>
// after windows.h
#include <io.h>

#include <algorithm>
#include <string>

#include "tunnel/relay_input.h"

namespace corvish::tunnel {
namespace {

// What the input is: a pipe (OpenSSH gives a ProxyCommand anonymous pipes) can be asked
// whether bytes wait in it; a file never makes a read wait; anything else (a console, a pipe
// that cannot be asked) is read only when the caller is ready to wait.
enum Mode { kPeek, kAlwaysReady, kWaitOnly };

HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

std::string ReadFailure(DWORD code) {
  return "read /dev/stdin: system error " + std::to_string(code);
}

}  // namespace

RelayInput::RelayInput(int fd) : fd_(fd), mode_(kWaitOnly) {
  switch (GetFileType(HandleOf(fd))) {
    case FILE_TYPE_PIPE:
      mode_ = kPeek;
      break;
    case FILE_TYPE_DISK:
      mode_ = kAlwaysReady;
      break;
    default:
      break;
  }
}

std::optional<Result<std::size_t>> RelayInput::TryRead(char* buf, std::size_t size) {
  if (mode_ == kAlwaysReady) return Read(buf, size);
  if (mode_ == kPeek) {
    DWORD waiting = 0;
    if (PeekNamedPipe(HandleOf(fd_), nullptr, 0, nullptr, &waiting, nullptr)) {
      if (waiting == 0) return std::nullopt;
      return Read(buf, size);
    }
    // The writer has gone: the read reports the end.
    if (GetLastError() == ERROR_BROKEN_PIPE) return Read(buf, size);
    mode_ = kWaitOnly;
  }
  return std::nullopt;
}

Result<std::size_t> RelayInput::Read(char* buf, std::size_t size) {
  DWORD n = 0;
  DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  if (ReadFile(HandleOf(fd_), buf, want, &n, nullptr)) return static_cast<std::size_t>(n);
  DWORD code = GetLastError();
  // The other end of a pipe closed: the end of input, as on other systems.
  if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return std::size_t{0};
  return Fail(ReadFailure(code));
}

}  // namespace corvish::tunnel
