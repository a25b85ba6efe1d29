/*
 * POSIX versions of the system layer: local time with its UTC offset, cache folder, host name,
 * process id and environment changes. It also opens files with fixed flags, identifies files,
 * expands glob patterns, ignores SIGPIPE and waits with blocking poll. The OS name is fixed at
 * build time by compiler macros.
 */
#include <fcntl.h>
#include <glob.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdlib>

#include "common/env.h"
#include "common/system.h"

namespace corvish::system {

std::tm LocalTime(std::time_t t, long* utc_offset_seconds) {
  std::tm local{};
  localtime_r(&t, &local);
  // tm_gmtoff counts seconds east of UTC, matching the sign the header promises.
  if (utc_offset_seconds != nullptr) *utc_offset_seconds = local.tm_gmtoff;
  return local;
}

std::string UserCacheDir() {
  // A relative value is ignored, as the base directory convention asks.
  if (std::string xdg = env::Get("XDG_CACHE_HOME"); xdg.starts_with('/')) return xdg;
  std::string home = env::Get("HOME");
  // With no HOME the result is "", never a relative ".cache".
  return home.empty() ? "" : home + "/.cache";
}

std::string HostName() {
  std::array<char, 256> buf{};
  // One byte is held back, so the zeroed buffer stays terminated even if the name is truncated.
  if (::gethostname(buf.data(), buf.size() - 1) != 0) return "";
  return buf.data();
}

long ProcessId() { return static_cast<long>(::getpid()); }

void SetEnv(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}

void UnsetEnv(const std::string& name) { ::unsetenv(name.c_str()); }

int OpenToRead(const std::string& path) {
  // O_NONBLOCK keeps open from waiting for a FIFO writer, and O_NOCTTY keeps a terminal from
  // becoming the controlling one.
  return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
}

int OpenToAppend(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
}

FileId IdOf(int fd) {
  struct stat st {};
  // A failed fstat gives {0, 0}.
  if (::fstat(fd, &st) != 0) return {};
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

Result<std::vector<std::string>> FilesMatching(const std::string& pattern) {
  glob_t found{};
  // Without GLOB_NOSORT, glob sorts its results, which gives the sorted order.
  int rc = ::glob(pattern.c_str(), 0, nullptr, &found);
  std::vector<std::string> files;
  // The paths are copied before globfree releases glob's storage.
  if (rc == 0) files.assign(found.gl_pathv, found.gl_pathv + found.gl_pathc);
  ::globfree(&found);
  // No match gives an empty list, not an error.
  if (rc != 0 && rc != GLOB_NOMATCH) return Fail("cannot expand " + pattern);
  return files;
}

void IgnoreBrokenPipes() { std::signal(SIGPIPE, SIG_IGN); }

void WaitWritable(int fd) {
  // A timeout of -1 waits with no limit.
  pollfd p{fd, POLLOUT, 0};
  ::poll(&p, 1, -1);
}

void WaitReadable(int fd) {
  pollfd p{fd, POLLIN, 0};
  ::poll(&p, 1, -1);
}

const char* OsName() {
#if defined(__APPLE__)
  return "darwin";
#elif defined(__FreeBSD__)
  return "freebsd";
#else
  // Any other POSIX system reports "linux".
  return "linux";
#endif
}

const char* HomeVariable() { return "HOME"; }

char PathSeparator() { return '/'; }

bool IsPathSeparator(char c) { return c == '/'; }

}  // namespace corvish::system
