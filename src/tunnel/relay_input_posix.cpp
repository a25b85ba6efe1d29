#include <poll.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "common/system.h"
#include "tunnel/relay_input.h"

namespace corvish::tunnel {
namespace {

// Reads that must not wait are a Linux call; elsewhere the first one falls back to poll.
enum Mode { kNoWait, kPoll, kAlwaysReady };

Result<std::size_t> ReadOnce(int fd, char* buf, std::size_t size) {
  for (;;) {
    ssize_t n = ::read(fd, buf, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      system::WaitReadable(fd);
      continue;
    }
    return Fail(std::string("read /dev/stdin: ") + std::strerror(errno));
  }
}

}  // namespace

RelayInput::RelayInput(int fd) : fd_(fd), mode_(kNoWait) {
  struct stat st {};
  // A file never makes a read wait, and tmpfs refuses reads that must not wait.
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) mode_ = kAlwaysReady;
}

std::optional<Result<std::size_t>> RelayInput::TryRead(char* buf, std::size_t size) {
  if (mode_ == kAlwaysReady) return ReadOnce(fd_, buf, size);
  if (mode_ == kPoll) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 0) == 0) return std::nullopt;
    return ReadOnce(fd_, buf, size);
  }
#ifdef RWF_NOWAIT
  // Pipes and sockets: the check and the read in one call.
  for (;;) {
    iovec v{buf, size};
    ssize_t n = preadv2(fd_, &v, 1, -1, RWF_NOWAIT);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
    if (errno == EOPNOTSUPP || errno == EINVAL) {
      mode_ = kPoll;
      return TryRead(buf, size);
    }
    return Fail(std::string("read /dev/stdin: ") + std::strerror(errno));
  }
#else
  mode_ = kPoll;
  return TryRead(buf, size);
#endif
}

Result<std::size_t> RelayInput::Read(char* buf, std::size_t size) {
  return ReadOnce(fd_, buf, size);
}

}  // namespace corvish::tunnel
