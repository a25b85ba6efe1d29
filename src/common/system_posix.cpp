#include <poll.h>
#include <unistd.h>

#include <array>
#include <cstdlib>

#include "common/system.h"

namespace corvish::system {

std::tm LocalTime(std::time_t t, long* utc_offset_seconds) {
  std::tm local{};
  localtime_r(&t, &local);
  if (utc_offset_seconds != nullptr) *utc_offset_seconds = local.tm_gmtoff;
  return local;
}

std::string HostName() {
  std::array<char, 256> buf{};
  if (::gethostname(buf.data(), buf.size() - 1) != 0) return "";
  return buf.data();
}

long ProcessId() { return static_cast<long>(::getpid()); }

void SetEnv(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}

void WaitWritable(int fd) {
  pollfd p{fd, POLLOUT, 0};
  ::poll(&p, 1, -1);
}

}  // namespace corvish::system
