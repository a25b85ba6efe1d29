/*
 * Opens a file and takes its lock, trying again when the name was given to another file while it
 * waited. NameLeadsTo compares system::IdOf of a fresh open with that of the held descriptor.
 * LockedFile owns one descriptor and closes it once; a move leaves -1 behind.
 */
#include "local/file_lock.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/system.h"

namespace corvish::local {
namespace {

// Each turn follows a replacement that another writer finished; a name that keeps changing
// for this long is being played with.
constexpr int kMaxTurns = 1000;

}  // namespace

bool NameLeadsTo(const std::string& path, int fd) {
  int now = system::OpenToRead(path);
  // A name that cannot be opened now counts as not leading to fd, so the caller tries again.
  if (now < 0) return false;
  bool same = system::IdOf(now) == system::IdOf(fd);
  ::close(now);
  return same;
}

LockedFile::~LockedFile() {
  if (fd_ >= 0) ::close(fd_);
}

LockedFile& LockedFile::operator=(LockedFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

Result<LockedFile> OpenLocked(const std::string& path, int (*open)(const std::string&)) {
  for (int turn = 0; turn < kMaxTurns; ++turn) {
    int fd = open(path);
    if (fd < 0) return Fail(fmt::format("open {}: {}", path, std::strerror(errno)));
    LockedFile file(fd);
    auto locked = LockOpenFile(fd);
    if (!locked) return Fail(fmt::format("lock {}: {}", path, locked.error().Text()));
    // Without lock support the file is returned at once, with no name check. A locked file whose
    // name now leads elsewhere is closed by LockedFile's destructor, and the next turn opens the
    // new file.
    if (!*locked || NameLeadsTo(path, fd)) return file;
  }
  return Fail(fmt::format("lock {}: the file was replaced {} times while corvish waited for it",
                          path, kMaxTurns));
}

}  // namespace corvish::local
