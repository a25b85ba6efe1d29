/*
 * Tests the two readers of console_input against a real pipe. Input fills the pipe from a thread
 * and then closes the write end, so the readers see the end of input. Rest then reads whatever
 * they left unread, which shows exactly how many bytes each read consumed. The cases are tables,
 * each traced by name in failure messages.
 */
#include "app/console_input.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace corvish::app {
namespace {

// A pipe holding `input` and then the end of input.
class Input {
 public:
  explicit Input(const std::string& input) {
    EXPECT_EQ(::pipe(fds_), 0);
    // A separate writer keeps the constructor from blocking once the pipe is full, as with the
    // 25000-byte case, which the reader drains at the same time.
    writer_ = std::thread([fd = fds_[1], input] {
      size_t done = 0;
      while (done < input.size()) {
        ssize_t n = ::write(fd, input.data() + done, input.size() - done);
        // A failed write ends the writer early; the end of input still follows from the close.
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      ::close(fd);
    });
  }
  // The read end is closed before the join, so a writer still blocked on a full pipe has its write
  // fail instead of waiting forever.
  ~Input() {
    ::close(fds_[0]);
    writer_.join();
  }
  int fd() const { return fds_[0]; }
  std::string Rest() {
    std::string rest;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds_[0], buf, sizeof buf)) > 0) rest.append(buf, static_cast<size_t>(n));
    return rest;
  }

 private:
  int fds_[2];
  std::thread writer_;
};

TEST(ReadWord, ConsumesOneLineOnly) {
  struct Case {
    const char* name;
    std::string input;
    // Each entry is the result of one more ReadWord call, in order.
    std::vector<std::string> words;  // successive reads
    std::string rest;                // left unread after them
  } cases[] = {
      {"plain lines", "a\nb\nc", {"a", "b"}, "c"},
      {"blanks around the word", " \t word \t\nnext", {"word"}, "next"},
      {"empty line", "\nx\n", {""}, "x\n"},
      {"blank-only line", "  \t \nx\n", {""}, "x\n"},
      {"CRLF", "one\r\ntwo\r\n", {"one", "two"}, ""},
      {"CR LF on an empty line", "\r\nx", {""}, "x"},
      {"second word: one byte of it consumed",
       "xx-north-1 xyz\nid\n",
       {"xx-north-1", "yz"},
       "id\n"},
      {"second word then only the line end", "xx-north-1 x\nid\n", {"xx-north-1", ""}, "id\n"},
      {"end of input mid-word", "abc", {"abc", ""}, ""},
      {"end of input at once", "", {""}, ""},
      {"end of input after blanks", "   ", {""}, ""},
      {"vertical tab and form feed are blanks", "\v\fa\v\n", {"a"}, ""},
      {"bytes above 127 belong to the word", "caf\xc3\xa9 \nz", {"caf\xc3\xa9"}, "z"},
  };
  for (const auto& c : cases) {
    Input in(c.input);
    // For "xx-north-1 xyz\nid\n": the first read returns the word, skips the blank and consumes
    // the "x". The second read returns "yz" and consumes the line feed, which leaves "id\n".
    for (const auto& want : c.words) EXPECT_EQ(ReadWord(in.fd()), want) << c.name;
    EXPECT_EQ(in.Rest(), c.rest) << c.name;
  }
}

TEST(ReadLongTextLine, TrickyInput) {
  struct Case {
    const char* name;
    std::string input;
    std::string want;
    // True when the input ends with nothing kept. "\n" counts, because its line feed is read but
    // skipped.
    bool eof_error;
  } cases[] = {
      {"carriage return ends", "token\rrest", "token", false},
      {"line feeds are skipped", "to\nken\r", "token", false},
      {"backspace removes one byte", "ab\bc\r", "ac", false},
      {"backspace on empty does nothing", "\b\bx\r", "x", false},
      {"backspace removes a byte, not a character", "\xc3\xa9\b\r", "\xc3", false},
      {"ends with the input", "token\n", "token", false},
      {"empty input", "", "", true},
      {"only a line feed", "\n", "", true},
      {"carriage return at once", "\r", "", false},
      {"other control bytes are kept", "a\tb\x01\r", "a\tb\x01", false},
      {"longer than the buffer", std::string(25000, 'x') + "\r", std::string(25000, 'x'), false},
  };
  for (const auto& c : cases) {
    Input in(c.input);
    LongTextLine got = ReadLongTextLine(in.fd());
    EXPECT_EQ(got.bytes, c.want) << c.name;
    if (c.eof_error) {
      // ASSERT, so error() is never called on a success.
      ASSERT_FALSE(got.status) << c.name;
      EXPECT_EQ(got.status.error().Text(), "EOF");
    } else {
      EXPECT_TRUE(got.status) << c.name;
    }
  }
}

TEST(ReadLongTextLine, DropsWhatWasReadAhead) {
  // Ten bytes reach the pipe in one write, so the one read of up to 10240 bytes takes all of them.
  // "after\n" is lost with the buffer.
  Input in("tok\rafter\n");
  EXPECT_EQ(ReadLongTextLine(in.fd()).bytes, "tok");
  EXPECT_EQ(in.Rest(), "");
}

TEST(ReadLongTextLine, ReportsAReadError) {
  // read on -1 fails with EBADF, whose strerror text the status carries.
  LongTextLine got = ReadLongTextLine(-1);
  EXPECT_EQ(got.bytes, "");
  ASSERT_FALSE(got.status);
  EXPECT_EQ(got.status.error().Text(), "Bad file descriptor");
}

}  // namespace
}  // namespace corvish::app
