#include <fcntl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "http/native_socket.h"

namespace corvish::http {

void CloseSocket(NativeSocket socket) { ::close(static_cast<int>(socket)); }

void ShutdownSocket(NativeSocket socket) { ::shutdown(static_cast<int>(socket), SHUT_RDWR); }

bool IsIpv6Socket(NativeSocket socket) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  return ::getsockname(static_cast<int>(socket), reinterpret_cast<sockaddr*>(&addr), &len) == 0 &&
         addr.ss_family == AF_INET6;
}

Result<NativeSocket> DuplicateSocket(NativeSocket socket) {
  int fd = ::fcntl(static_cast<int>(socket), F_DUPFD_CLOEXEC, 3);
  if (fd < 0) return Fail(std::strerror(errno));
  return fd;
}

std::ptrdiff_t SendNow(NativeSocket socket, std::span<const std::span<const char>> pieces) {
  std::array<iovec, 8> iov{};
  std::size_t count = 0;
  for (auto piece : pieces) {
    if (count == iov.size()) break;
    if (!piece.empty()) iov[count++] = {const_cast<char*>(piece.data()), piece.size()};
  }
  if (count == 0) return -1;
  msghdr msg{};
  msg.msg_iov = iov.data();
  msg.msg_iovlen = count;
  ssize_t n = ::sendmsg(static_cast<int>(socket), &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
  return n > 0 ? n : -1;
}

}  // namespace corvish::http
