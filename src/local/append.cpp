#include "local/append.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "local/write_window.h"

namespace corvish::local {
namespace {

std::string SystemText(std::string_view op, const std::string& path, int err) {
  return fmt::format("{} {}: {}", op, path, std::strerror(err));
}

// Removes the `written` bytes from `start` when they are still the end of the file; false
// when they are not, or cannot be removed.
bool CutBack(int fd, off_t start, size_t written) {
  struct stat now {};
  return start >= 0 && ::fstat(fd, &now) == 0 &&
         now.st_size == start + static_cast<off_t>(written) && ::ftruncate(fd, start) == 0;
}

}  // namespace

Status AppendWhole(LockedFile file, const std::string& path, std::string_view text,
                   std::string_view what) {
  WriteWindow window;
  int fd = file.Release();
  Status result;
  off_t start = -1;  // where the part written begins, while it is one piece
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      std::string why = SystemText("write", path, errno);
      if (done > 0 && !CutBack(fd, start, done)) {
        why += fmt::format(
            "; the file changed meanwhile, so the first {} bytes of the {} were left in it", done,
            what);
      }
      result = Fail(Error(std::make_shared<WriteFailed>(std::move(why))));
      break;
    }
    // With O_APPEND each write lands at the end as it is then: the piece ends at the offset.
    off_t end = ::lseek(fd, 0, SEEK_CUR);
    off_t piece_start = end - static_cast<off_t>(n);
    if (end < 0) {
      start = -1;
    } else if (done == 0) {
      start = piece_start;
    } else if (start >= 0 && piece_start != start + static_cast<off_t>(done)) {
      start = -1;  // another program wrote between our pieces
    }
    done += static_cast<size_t>(n);
  }
  // A failed close overrides the result, success or not.
  if (::close(fd) != 0) return Fail(SystemText("close", path, errno));
  return result;
}

}  // namespace corvish::local
