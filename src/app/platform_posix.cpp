#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include "app/platform.h"
#if defined(__linux__)
#include <sys/prctl.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace corvish::app {

bool StartedFromGraphicalShell() { return false; }

void PrepareStandardStreams() {}

void ReturnLargeBuffersWhenFreed() {
#if defined(__GLIBC__)
  // A threshold set once stays: glibc otherwise raises it after the first large free, and the
  // large buffers after that come from the heap, held there by any small block above them.
  mallopt(M_MMAP_THRESHOLD, 128 << 10);
#endif
}

bool ProxyCommandRunsInShell() { return true; }

bool ConsoleIsPosixShell() { return true; }

void KeepMemoryPrivate() {
  rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
#if defined(__linux__)
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
}

std::string_view ExecutableSuffix() { return ""; }

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::string> OwnExecutablePath() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return std::nullopt;
  return std::string(buf, static_cast<size_t>(n));
}

}  // namespace corvish::app
