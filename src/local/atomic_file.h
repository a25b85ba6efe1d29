#pragma once
// Whole-file reads and replacements with the system's error texts.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "common/error.h"
#include "local/file_lock.h"

namespace corvish::local {

// Errors read "open <path>: <reason>" or "read <path>: <reason>".
Result<std::string> ReadFileText(const std::string& path);

// What a bounded read found when the file held more than it may.
class TooLarge final : public ErrorDetail {
 public:
  explicit TooLarge(std::string path) : path_(std::move(path)) {}
  std::string Text() const override { return path_ + " is too large"; }

 private:
  std::string path_;
};

// The rest of the open file `fd`, read to its end: at most `max` bytes (a TooLarge error past
// them), "read <path>: <reason>" when the system fails the read.
Result<std::string> ReadToEnd(int fd, const std::string& path, std::size_t max);

// Writes `content` to a new file beside `path` (permissions `mode`), syncs it, and renames it
// over `path`: readers see the old file or the new one, never a mix, and a failure leaves the
// old file as it was. When `path` is a symbolic link, the file it points to is replaced.
// Signals that would end the process wait until the new file is in place or removed, and
// where the system allows it the new file has no name before that, so that not even SIGKILL
// leaves it behind.
Status ReplaceFileAtomically(const std::string& path, std::string_view content, unsigned mode);

// ReplaceLockedFile did not replace: the file is no longer what was read from it, or `path`
// leads to another file now. Read it again and make the content anew.
class FileChanged final : public ErrorDetail {
 public:
  explicit FileChanged(std::string path) : path_(std::move(path)) {}
  std::string Text() const override { return path_ + " changed while it was being replaced"; }

 private:
  std::string path_;
};

struct Replacement {
  // Another program still had the old file open for writing when corvish stopped waiting for
  // it: what it writes there from now on is in no file.
  bool writers_remain = false;
};

// Replaces the file `file` holds open and locked (the one `path` leads to) with `content`,
// which was made from `read`, its text as read under the lock; afterwards `file` holds the
// new file and its lock. On top of ReplaceFileAtomically:
// - the owner, group and mode of the old file are kept, or nothing is replaced;
// - another program's change since `read` is found: text it appended goes to the end of the
//   new file, any other change fails with FileChanged. What it appends to the old file after
//   the rename (it opened it before) is appended to the new one, while it keeps the old one
//   open for writing, for a few seconds at most;
// - temporary files that a killed corvish left beside the file are removed.
Result<Replacement> ReplaceLockedFile(LockedFile& file, const std::string& path,
                                      std::string_view read, std::string_view content);

}  // namespace corvish::local
