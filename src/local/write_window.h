#pragma once
// A stretch of code in which a file is half written and must not be left so.
#include <signal.h>

namespace corvish::local {

// While a WriteWindow lives, signals that would end the process (SIGTERM, SIGINT, SIGHUP, ...)
// wait, and are delivered when it goes; a write past the file-size limit fails with EFBIG
// instead of killing the process with SIGXFSZ. So the code inside can always finish or undo
// its write. Signals raised by faults (SIGSEGV, SIGBUS, ...) are not held.
class WriteWindow {
 public:
  WriteWindow();
  ~WriteWindow();
  WriteWindow(const WriteWindow&) = delete;
  WriteWindow& operator=(const WriteWindow&) = delete;

 private:
  sigset_t old_mask_;
  struct sigaction old_file_size_action_;
};

}  // namespace corvish::local
