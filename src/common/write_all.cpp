/*
 * Writes a buffer to a descriptor in a loop until it is all out. It retries after EINTR, calls
 * system::WaitWritable after EAGAIN, and stops at any other error with the system's text.
 */
#include "common/write_all.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/system.h"

namespace corvish {

Status WriteAll(int fd, std::string_view data, std::size_t* written) {
  std::size_t done = 0;
  Status result;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n >= 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      system::WaitWritable(fd);
      continue;
    }
    result = Fail(std::strerror(errno));
    break;
  }
  // Set on success and on failure alike.
  if (written) *written = done;
  return result;
}

}  // namespace corvish
