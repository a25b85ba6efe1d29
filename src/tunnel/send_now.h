#pragma once
// One send of a buffer sequence that never waits: the bytes the socket took at once, or
// -1 when it took none (it is full, or refuses; the caller then writes the usual way).
#include <sys/socket.h>
#include <sys/uio.h>

#include <array>
#include <boost/asio/buffer.hpp>
#include <cstddef>

namespace corvish::tunnel {

template <class ConstBuffers>
ssize_t SendNow(int fd, const ConstBuffers& buffers) {
  std::array<iovec, 8> iov{};
  std::size_t count = 0;
  for (auto it = boost::asio::buffer_sequence_begin(buffers);
       it != boost::asio::buffer_sequence_end(buffers) && count < iov.size(); ++it) {
    boost::asio::const_buffer b(*it);
    if (b.size() > 0) iov[count++] = {const_cast<void*>(b.data()), b.size()};
  }
  if (count == 0) return -1;
  msghdr msg{};
  msg.msg_iov = iov.data();
  msg.msg_iovlen = count;
  ssize_t n = ::sendmsg(fd, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
  return n > 0 ? n : -1;
}

}  // namespace corvish::tunnel
