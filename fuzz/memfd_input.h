#pragma once
// The fuzz input as an anonymous in-memory file, for readers that take a descriptor or a path.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace corvish::fuzz {

class MemfdInput {
 public:
  MemfdInput(const std::uint8_t* data, std::size_t size)
      : fd_(::memfd_create("fuzz-input", MFD_CLOEXEC)) {
    if (fd_ < 0) __builtin_trap();
    for (std::size_t done = 0; done < size;) {
      ssize_t n = ::write(fd_, data + done, size - done);
      if (n <= 0) __builtin_trap();
      done += static_cast<std::size_t>(n);
    }
    if (::lseek(fd_, 0, SEEK_SET) != 0) __builtin_trap();
  }
  ~MemfdInput() { ::close(fd_); }
  MemfdInput(const MemfdInput&) = delete;
  MemfdInput& operator=(const MemfdInput&) = delete;

  int fd() const { return fd_; }
  // A path that opens the same bytes afresh, from the start.
  std::string Path() const { return "/proc/self/fd/" + std::to_string(fd_); }
  // How far the reads have come.
  std::size_t Offset() const { return static_cast<std::size_t>(::lseek(fd_, 0, SEEK_CUR)); }

 private:
  int fd_;
};

}  // namespace corvish::fuzz
