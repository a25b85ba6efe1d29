/*
 * The POSIX side of the trust platform: file state comes from stat, root variables come through
 * secure_getenv, and no roots are kept outside files.
 */
#include <sys/stat.h>

#include <cstdlib>

#include "crypto/trust_platform.h"

namespace corvish::crypto::platform {

std::optional<FileState> StateOf(const std::string& file) {
  struct stat st {};
  if (file.empty() || ::stat(file.c_str(), &st) != 0) return std::nullopt;
  return FileState{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                   static_cast<std::int64_t>(st.st_size),
                   std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec,
                   S_ISREG(st.st_mode)};
}

const char* RootsVariable(const char* name) { return secure_getenv(name); }

bool AddSystemRoots(X509_STORE*) { return false; }

}  // namespace corvish::crypto::platform
