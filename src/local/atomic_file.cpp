#include "local/atomic_file.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>

#include "common/write_all.h"
#include "local/new_file.h"
#include "local/path.h"
#include "local/write_window.h"

namespace corvish::local {
namespace {

// How long a replacement waits for other programs to close the file it replaced, appending
// what they write there meanwhile.
constexpr auto kWriterWait = std::chrono::seconds(3);
// What the replaced file may hold in all, with what others append while it is replaced.
constexpr size_t kMaxReplacedBytes = 64 << 20;

Status WriteTo(const NewFile& file, const std::string& path, std::string_view bytes) {
  if (auto written = WriteAll(file.fd(), bytes); !written) {
    return Fail(fmt::format("write {}: {}", path, written.error().Text()));
  }
  return {};
}

// The open file's bytes from `offset` to its end.
Result<std::string> ReadFrom(int fd, size_t offset, const std::string& path) {
  if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
    return Fail(fmt::format("read {}: {}", path, std::strerror(errno)));
  }
  auto out = ReadToEnd(fd, path, kMaxReplacedBytes - std::min(offset, kMaxReplacedBytes));
  if (!out && out.error().As<TooLarge>()) {
    return Fail(fmt::format("{} grew past {} MiB while it was being replaced", path,
                            kMaxReplacedBytes >> 20));
  }
  return out;
}

std::unexpected<Error> Changed(const std::string& path) {
  return std::unexpected(Error(std::make_shared<FileChanged>(path)));
}

// New files of a corvish killed before it renamed them. Only a writer holding the file's lock
// makes them, so none of them is in use while the lock is held here.
void RemoveLeftovers(const std::string& target) {
  namespace fs = std::filesystem;
  std::string_view base = BaseName(target);
  std::string dir = target.substr(0, target.size() - base.size());
  std::error_code ec;
  for (fs::directory_iterator it(dir.empty() ? "." : dir, ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code ignored;
    if (IsTempNameFor(it->path().filename().string(), base) &&
        it->symlink_status(ignored).type() == fs::file_type::regular) {
      fs::remove(it->path(), ignored);
    }
  }
}

}  // namespace

Result<std::string> ReadToEnd(int fd, const std::string& path, std::size_t max) {
  std::string out;
  char buf[65536];
  for (;;) {
    auto n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(fmt::format("read {}: {}", path, std::strerror(errno)));
    if (n == 0) return out;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > max) return Fail(Error(std::make_shared<TooLarge>(path)));
  }
}

Status ReplaceFileAtomically(const std::string& path, std::string_view content, unsigned mode) {
  // From its creation to its rename or removal the new file must not be left behind (it may
  // hold a secret), whatever signal comes or however large the file-size limit.
  WriteWindow window;
  auto file = NewFile::Create(path, FileState{mode});
  if (!file) return Fail(file.error());
  if (auto written = WriteTo(*file, path, content); !written) return written;
  if (auto synced = file->Sync(); !synced) return synced;
  return file->Publish();
}

Result<Replacement> ReplaceLockedFile(LockedFile& file, const std::string& path,
                                      std::string_view read, std::string_view content) {
  auto state = StateOf(file.fd());
  if (!state) return Fail(fmt::format("stat {}: {}", path, state.error().Text()));
  RemoveLeftovers(FinalTarget(path));

  WriteWindow window;
  auto made = NewFile::Create(path, *state);
  if (!made) return Fail(made.error());
  NewFile& fresh = *made;
  std::string written(content);  // what the new file holds
  if (auto done = WriteTo(fresh, path, content); !done) return Fail(done.error());

  // Another program's change since `read`: an append is kept, anything else is read anew.
  auto seen = ReadFrom(file.fd(), 0, path);  // what of the old file is in the new one
  if (!seen) return Fail(seen.error());
  if (!seen->starts_with(read) || !NameLeadsTo(path, file.fd())) return Changed(path);
  std::string_view appended = std::string_view(*seen).substr(read.size());
  if (auto done = WriteTo(fresh, path, appended); !done) return Fail(done.error());
  written += appended;
  if (auto synced = fresh.Sync(); !synced) return Fail(synced.error());
  // Writers that open the name from now on wait for this one.
  if (auto locked = LockOpenFile(fresh.fd()); !locked) {
    return Fail(fmt::format("lock {}: {}", path, locked.error().Text()));
  }
  if (auto published = fresh.Publish(); !published) return Fail(published.error());

  // Writers that waited for the old file's lock find the name taken and go on to the new
  // file. A program that opened the old file before the rename may still append to it.
  UnlockOpenFile(file.fd());
  Replacement done;
  auto give_up = std::chrono::steady_clock::now() + kWriterWait;
  for (auto pause = std::chrono::milliseconds(1);;
       pause = std::min(2 * pause, std::chrono::milliseconds(50))) {
    bool writers = OthersMayWrite(file.fd());  // asked first: then the read sees their last
    auto more = ReadFrom(file.fd(), seen->size(), path);
    if (!more) return Fail(more.error());
    if (auto copied = WriteTo(fresh, path, *more); !copied) return Fail(copied.error());
    *seen += *more;
    written += *more;
    if (!writers) break;
    if (std::chrono::steady_clock::now() > give_up) {
      done.writers_remain = true;
      break;
    }
    std::this_thread::sleep_for(pause);
  }
  auto last = ReadFrom(file.fd(), 0, path);
  if (!last) return Fail(last.error());
  const bool only_appended = last->starts_with(*seen);
  if (only_appended) {  // after the wait, by a writer that stays
    std::string_view later = std::string_view(*last).substr(seen->size());
    if (auto copied = WriteTo(fresh, path, later); !copied) return Fail(copied.error());
  }
  if (auto synced = fresh.Sync(); !synced) return Fail(synced.error());
  file = LockedFile(fresh.Release());
  if (only_appended) return done;
  // Rewritten in the moment between the check and the rename: that version goes back, with
  // what was appended to the new file since, and the caller starts again.
  if (auto restored = ReplaceLockedFile(file, path, written, *last); !restored) {
    if (restored.error().As<FileChanged>()) {
      return Fail(path + " was changed by two programs at once while it was being replaced");
    }
    return Fail(restored.error());
  }
  return Changed(path);
}

}  // namespace corvish::local
