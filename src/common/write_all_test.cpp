/*
 * Exercises WriteAll on real pipes: a non-blocking writer with a concurrent reader, and a pipe
 * whose read end is closed.
 */
#include "common/write_all.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <thread>

namespace corvish {
namespace {

// Owns both ends of a pipe. A test that closes an end sets it to -1 so that the destructor does
// not close it again.
struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() { EXPECT_EQ(::pipe(fds), 0); }
  ~Pipe() {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
};

std::string ReadToEnd(int fd) {
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, n);
  return out;
}

// More than a pipe holds, into a writer that does not block: the loop waits for room.
TEST(WriteAll, WaitsForRoomOnANonBlockingPipe) {
  Pipe p;
  ASSERT_EQ(::fcntl(p.fds[1], F_SETFL, O_NONBLOCK), 0);
  std::string data(1 << 20, 'x');
  // Distinct bytes every 4093 positions let the comparison catch lost or reordered chunks, not
  // just a wrong length.
  for (std::size_t i = 0; i < data.size(); i += 4093) data[i] = static_cast<char>(i);
  std::string got;
  std::thread reader([&] { got = ReadToEnd(p.fds[0]); });
  std::size_t written = 0;
  EXPECT_TRUE(WriteAll(p.fds[1], data, &written));
  ::close(p.fds[1]);
  p.fds[1] = -1;
  reader.join();
  EXPECT_EQ(written, data.size());
  EXPECT_EQ(got, data);
}

TEST(WriteAll, ReportsTheSystemsTextAndHowMuchWentOut) {
  // Ignoring SIGPIPE makes the write fail with EPIPE instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  Pipe p;
  ::close(p.fds[0]);
  p.fds[0] = -1;
  std::size_t written = 99;
  auto st = WriteAll(p.fds[1], "abc", &written);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "Broken pipe");
  EXPECT_EQ(written, 0u);
  // Empty data never enters the write loop, so it succeeds even on the broken pipe.
  EXPECT_TRUE(WriteAll(p.fds[1], ""));
}

}  // namespace
}  // namespace corvish
