/*
 * POSIX reading of a whole file by path, through ReadToEnd.
 */
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "local/atomic_file.h"

namespace corvish::local {
namespace {

std::unexpected<Error> SystemError(std::string_view op, const std::string& path, int err) {
  return Fail(fmt::format("{} {}: {}", op, path, std::strerror(err)));
}

}  // namespace

Result<std::string> ReadFileText(const std::string& path) {
  // O_CLOEXEC keeps the descriptor from leaking into child processes.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return SystemError("open", path, errno);
  // npos sets no size bound. The descriptor is closed whether or not the read failed.
  auto content = ReadToEnd(fd, path, std::string::npos);
  ::close(fd);
  return content;
}

}  // namespace corvish::local
