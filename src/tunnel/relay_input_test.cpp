#include "tunnel/relay_input.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#if defined(_WIN32)
#include <io.h>
#endif

namespace corvish::tunnel {
namespace {

// An anonymous pipe, as ssh gives a ProxyCommand: {read end, write end}.
std::pair<int, int> Pipe() {
  int fds[2] = {-1, -1};
#if defined(_WIN32)
  EXPECT_EQ(_pipe(fds, 1 << 16, _O_BINARY), 0);
#else
  EXPECT_EQ(pipe(fds), 0);
#endif
  return {fds[0], fds[1]};
}

std::string Got(const Result<std::size_t>& n, const char* buf) {
  return n ? std::string(buf, *n) : "error: " + n.error().Text();
}

TEST(RelayInput, APipeIsReadOnlyWhenBytesWait) {
  auto [in, out] = Pipe();
  RelayInput input(in);
  char buf[64];
  EXPECT_FALSE(input.TryRead(buf, sizeof buf).has_value()) << "nothing written yet";

  ASSERT_EQ(write(out, "abc", 3), 3);
  auto n = input.TryRead(buf, sizeof buf);
  // A pipe that cannot be asked (Wine's view of a Unix pipe) is read only when waiting is
  // fine; this one is the system's own, which can.
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(Got(*n, buf), "abc");

  ASSERT_EQ(write(out, "de", 2), 2);
  auto waited = input.Read(buf, sizeof buf);
  EXPECT_EQ(Got(waited, buf), "de");

  close(out);
  auto end = input.TryRead(buf, sizeof buf);
  if (!end) end = input.Read(buf, sizeof buf);
  ASSERT_TRUE(*end);
  EXPECT_EQ(**end, 0u) << "the writer's close is the end of input";
  close(in);
}

TEST(RelayInput, AFileIsAlwaysReady) {
  std::string path = ::testing::TempDir() + "relay_input_file";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("xyz", f);
  std::fclose(f);
  int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  RelayInput input(fd);
  char buf[8];
  auto n = input.TryRead(buf, sizeof buf);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(Got(*n, buf), "xyz");
  auto end = input.TryRead(buf, sizeof buf);
  ASSERT_TRUE(end.has_value());
  ASSERT_TRUE(*end);
  EXPECT_EQ(**end, 0u);
  close(fd);
  std::remove(path.c_str());
}

}  // namespace
}  // namespace corvish::tunnel
