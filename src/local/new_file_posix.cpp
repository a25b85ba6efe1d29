#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <utility>

#include "local/new_file.h"
#include "local/path.h"

namespace corvish::local {
namespace {

std::unexpected<Error> SystemError(std::string_view op, const std::string& path, int err) {
  return Fail(fmt::format("{} {}: {}", op, path, std::strerror(err)));
}

// A file with no name in `dir`, named later through /proc; -1 where the file system or the
// kernel has no such files, or there is no /proc to name it through.
int OpenUnnamed(const std::string& dir) {
#ifdef O_TMPFILE
  if (::access("/proc/self/fd", X_OK) != 0) return -1;
  return ::open(dir.empty() ? "." : dir.c_str(), O_TMPFILE | O_RDWR | O_APPEND | O_CLOEXEC, 0600);
#else
  (void)dir;
  return -1;
#endif
}

}  // namespace

struct NewFile::Parts {
  std::string path;    // as the caller named it, for the messages
  std::string target;  // the file it replaces
  std::string dir;     // the target's folder, "" for the current one
  int fd = -1;
  std::string name;  // while it has one of its own
  bool published = false;

  ~Parts() {
    if (fd >= 0) ::close(fd);
    if (!published && !name.empty()) ::unlink(name.c_str());
  }
};

NewFile::NewFile(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
NewFile::NewFile(NewFile&& other) noexcept = default;
NewFile& NewFile::operator=(NewFile&& other) noexcept = default;
NewFile::~NewFile() = default;

int NewFile::fd() const { return parts_->fd; }

int NewFile::Release() { return std::exchange(parts_->fd, -1); }

Result<FileState> StateOf(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Fail(std::strerror(errno));
  return FileState{st.st_mode & 07777u, static_cast<long long>(st.st_uid),
                   static_cast<long long>(st.st_gid)};
}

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

// A read lease is granted only while no process has the file open for writing. It is given
// back at once; were it broken meanwhile, the signal would be SIGURG, which ends nothing.
bool OthersMayWrite(int fd) {
#ifdef F_SETLEASE
  ::fcntl(fd, F_SETSIG, SIGURG);
  if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
    return false;
  }
  return errno == EAGAIN;
#else
  (void)fd;
  return false;
#endif
}

Result<NewFile> NewFile::Create(const std::string& path, const FileState& state) {
  auto parts = std::make_unique<Parts>();
  parts->path = path;
  parts->target = FinalTarget(path);
  std::string_view base = BaseName(parts->target);
  parts->dir = parts->target.substr(0, parts->target.size() - base.size());
  parts->fd = OpenUnnamed(parts->dir);
  for (int tries = 0; parts->fd < 0; ++tries) {
    std::string name = TempNameFor(parts->target);
    parts->fd = ::open(name.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (parts->fd >= 0) {
      parts->name = std::move(name);
    } else if (errno != EEXIST || tries == 100) {
      return SystemError("open", path, errno);
    }
  }
  NewFile file(std::move(parts));
  const Parts& made = *file.parts_;
  struct stat st {};
  if (::fstat(made.fd, &st) != 0) return SystemError("stat", path, errno);
  uid_t owner = state.owner < 0 ? st.st_uid : static_cast<uid_t>(state.owner);
  gid_t group = state.group < 0 ? st.st_gid : static_cast<gid_t>(state.group);
  if ((owner != st.st_uid || group != st.st_gid) && ::fchown(made.fd, owner, group) != 0) {
    return Fail(fmt::format("cannot keep the owner and group of {} ({}:{}): {}", path, owner, group,
                            std::strerror(errno)));
  }
  // After the owner: a change of owner clears the set-id bits.
  if (::fchmod(made.fd, static_cast<mode_t>(state.mode)) != 0) {
    return SystemError("chmod", path, errno);
  }
  return file;
}

Status NewFile::Sync() {
  if (::fsync(parts_->fd) != 0) return SystemError("sync", parts_->path, errno);
  return {};
}

Status NewFile::Publish() {
  Parts& p = *parts_;
  if (p.name.empty()) {
    // A name of its own first: no call puts a file without a name in another file's place.
    std::string self = fmt::format("/proc/self/fd/{}", p.fd);
    for (int tries = 0; p.name.empty(); ++tries) {
      std::string name = TempNameFor(p.target);
      if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        p.name = std::move(name);
      } else if (errno != EEXIST || tries == 100) {
        return SystemError("link", p.path, errno);
      }
    }
  }
  if (::rename(p.name.c_str(), p.target.c_str()) != 0) {
    int err = errno;
    ::unlink(p.name.c_str());
    p.name.clear();
    return SystemError("rename", p.path, err);
  }
  p.published = true;
  // Make the rename itself durable; a failure here does not undo the write.
  int dir_fd = ::open(p.dir.empty() ? "." : p.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
  return {};
}

}  // namespace corvish::local
