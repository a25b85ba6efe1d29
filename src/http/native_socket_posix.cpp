#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "http/native_socket.h"

namespace corvish::http {

void CloseSocket(NativeSocket socket) { ::close(socket); }

void ShutdownSocket(NativeSocket socket) { ::shutdown(socket, SHUT_RDWR); }

bool IsIpv6Socket(NativeSocket socket) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  return ::getsockname(socket, reinterpret_cast<sockaddr*>(&addr), &len) == 0 &&
         addr.ss_family == AF_INET6;
}

Result<NativeSocket> DuplicateSocket(NativeSocket socket) {
  int fd = ::fcntl(socket, F_DUPFD_CLOEXEC, 3);
  if (fd < 0) return Fail(std::strerror(errno));
  return fd;
}

}  // namespace corvish::http
