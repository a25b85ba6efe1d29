#pragma once
// What the system tells of a file by its name, without opening it (stat and access).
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

}  // namespace corvish::local
