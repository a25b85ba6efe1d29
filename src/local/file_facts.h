#pragma once
// What the system tells of a file by its name, without opening it (stat and access), or of a
// file already open (fstat).
#include <cstdint>
#include <string>

namespace corvish::local {

struct FileFacts {
  // Why the system tells nothing of the name: an errno value (ENOENT when nothing has it), 0
  // when it does. The rest holds only then.
  int error = 0;
  bool regular = false;     // a regular file: not a folder, device or pipe
  std::uint32_t owner = 0;  // the owner's user id; Windows tells none (0)
  std::uint32_t mode = 0;   // the permission bits (07777)
  // Why this user may not read or write it (an errno value; `error` when the system tells
  // nothing), 0 when it may.
  int read_error = 0;
  int write_error = 0;

  bool exists() const { return error == 0; }
  bool readable() const { return read_error == 0; }
  bool writable() const { return write_error == 0; }
};

// The facts of the file `path` leads to, following symbolic links.
FileFacts FactsOf(const std::string& path);

// The facts of the open file `fd`: what it is is told without a race against a rename of its
// name. read_error and write_error are not told (0, or `error` when fstat fails).
FileFacts FactsOfOpen(int fd);

// Only this user may change the file: it is the user's own and neither its group nor others
// may write to it. Windows names no owner; a user's profile folder keeps others out there.
bool OnlyUserMayWrite(const FileFacts& facts);

}  // namespace corvish::local
