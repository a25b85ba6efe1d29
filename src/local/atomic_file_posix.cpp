#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "common/write_all.h"
#include "local/atomic_file.h"
#include "local/path.h"
#include "local/write_window.h"

namespace corvish::local {
namespace {

std::unexpected<Error> SystemError(std::string_view op, const std::string& path, int err) {
  return Fail(fmt::format("{} {}: {}", op, path, std::strerror(err)));
}

// Follows symbolic links so that the file they lead to is the one replaced.
std::string FinalTarget(const std::string& path) {
  std::string target = path;
  for (int hops = 0; hops < 40; ++hops) {
    char buf[PATH_MAX];
    ssize_t n = ::readlink(target.c_str(), buf, sizeof buf - 1);
    if (n < 0) break;
    std::string link(buf, static_cast<size_t>(n));
    if (!link.empty() && IsPathSeparator(link[0])) {
      target = link;
    } else {
      std::string_view base = BaseName(target);
      target = target.substr(0, target.size() - base.size()) + link;
    }
  }
  return target;
}

}  // namespace

Result<std::string> ReadFileText(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return SystemError("open", path, errno);
  std::string content;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return SystemError("read", path, err);
    }
    if (n == 0) break;
    content.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return content;
}

Status ReplaceFileAtomically(const std::string& path, std::string_view content, unsigned mode) {
  const std::string target = FinalTarget(path);
  std::string_view base = BaseName(target);
  std::string dir = target.substr(0, target.size() - base.size());
  std::string temp = dir + "." + std::string(base) + ".tmp-XXXXXX";
  // From its creation to its rename or removal the temporary file must not be left behind
  // (it may hold a secret), whatever signal comes or however large the file-size limit.
  WriteWindow window;
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return SystemError("open", path, errno);

  auto abandon = [&](std::string_view op, std::string reason) -> Status {
    ::close(fd);
    ::unlink(temp.c_str());
    return Fail(fmt::format("{} {}: {}", op, path, reason));
  };
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) return abandon("chmod", std::strerror(errno));
  if (auto written = WriteAll(fd, content); !written)
    return abandon("write", written.error().Text());
  if (::fsync(fd) != 0) return abandon("sync", std::strerror(errno));
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return SystemError("close", path, err);
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return SystemError("rename", path, err);
  }
  // Make the rename itself durable; a failure here does not undo the write.
  int dir_fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
  return {};
}

}  // namespace corvish::local
