#pragma once
// A stretch of code in which a file is half written and must not be left so.
#include <memory>

namespace corvish::local {

// While a WriteWindow lives, signals that would end the process (SIGTERM, SIGINT, SIGHUP, ...)
// wait, and are delivered when it goes; a write past the file-size limit fails with EFBIG
// instead of killing the process with SIGXFSZ. So the code inside can always finish or undo
// its write. Signals raised by faults (SIGSEGV, SIGBUS, ...) are not held. On Windows, a
// Ctrl+C or a closing console waits the same way.
class WriteWindow {
 public:
  WriteWindow();
  ~WriteWindow();
  WriteWindow(const WriteWindow&) = delete;
  WriteWindow& operator=(const WriteWindow&) = delete;

 private:
  struct Saved;  // what the system had before
  std::unique_ptr<Saved> saved_;
};

}  // namespace corvish::local
