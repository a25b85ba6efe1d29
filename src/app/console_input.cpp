#include "app/console_input.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "common/system.h"

namespace corvish::app {
namespace {

// One read(2) that retries on interruption and waits when the descriptor is non-blocking.
// The byte count, 0 at the end of input, or -1 with errno set.
ssize_t ReadSome(int fd, unsigned char* buf, size_t size) {
  for (;;) {
    ssize_t n = ::read(fd, buf, size);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      system::WaitReadable(fd);
      continue;
    }
    return -1;
  }
}

enum class Kind { kEnd, kLineFeed, kBlank, kOther };

struct Char {
  Kind kind;
  unsigned char byte;
};

Char Next(int fd) {
  unsigned char b;
  if (ReadSome(fd, &b, 1) <= 0) return {Kind::kEnd, 0};
  switch (b) {
    case '\n':
      return {Kind::kLineFeed, b};
    case ' ':
    case '\t':
    case '\v':
    case '\f':
    case '\r':  // so "\r\n" ends a line like "\n"
      return {Kind::kBlank, b};
    default:
      return {Kind::kOther, b};
  }
}

}  // namespace

std::string ReadWord(int fd) {
  Char c = Next(fd);
  while (c.kind == Kind::kBlank) c = Next(fd);
  std::string word;
  while (c.kind == Kind::kOther) {
    word += static_cast<char>(c.byte);
    c = Next(fd);
  }
  // After the word: blanks up to the line feed. A second word stops us after its first byte.
  while (c.kind == Kind::kBlank) c = Next(fd);
  return word;
}

LongTextLine ReadLongTextLine(int fd) {
  constexpr size_t kBufferSize = 10240;
  unsigned char buf[kBufferSize];
  size_t pos = 0, len = 0;
  std::string result;
  for (;;) {
    if (pos == len) {
      ssize_t n = ReadSome(fd, buf, kBufferSize);
      if (n < 0) return {result, Fail(std::strerror(errno))};
      if (n == 0) {
        if (result.empty()) return {result, Fail("EOF")};
        return {result, {}};
      }
      pos = 0;
      len = static_cast<size_t>(n);
    }
    unsigned char b = buf[pos++];
    switch (b) {
      case 8:  // backspace: one byte, not one character
        if (!result.empty()) result.pop_back();
        break;
      case '\n':
        break;
      case '\r':
        return {result, {}};
      default:
        result += static_cast<char>(b);
    }
  }
}

}  // namespace corvish::app
