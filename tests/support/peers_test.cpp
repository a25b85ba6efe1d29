#include "tests/support/peers.h"

#include <gtest/gtest.h>

namespace corvish::test {
namespace {

TEST(Peers, RunFeedsStdinAndCapturesBothStreams) {
  std::string big(1 << 20, 'z');
  RunResult r = RunCommand({"sh", "-c", "cat; echo err >&2; exit 3"}, big);
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.out, big);
  EXPECT_EQ(r.err, "err\n");
}

TEST(Peers, RunTimesOutInsteadOfHanging) {
  RunResult r = RunCommand({"sleep", "30"}, "", {}, std::chrono::milliseconds(200));
  EXPECT_EQ(r.exit_code, -1);
}

TEST(Peers, ProcessIsStoppedByItsPid) {
  TempDir dir;
  int port = FreePort();
  {
    Process server(
        {"/usr/bin/python3", "-m", "http.server", "--bind", "127.0.0.1", std::to_string(port)},
        {.cwd = dir.path()});
    ASSERT_TRUE(WaitForPort(port));
    EXPECT_TRUE(server.Running());
  }
  EXPECT_FALSE(WaitForPort(port, std::chrono::milliseconds(200)));
}

TEST(Peers, MakesAUsableCa) {
  TempDir dir;
  TestCa ca = MakeTestCa(dir.path());
  RunResult r = RunCommand({"openssl", "verify", "-CAfile", ca.ca_pem, ca.server_pem});
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

}  // namespace
}  // namespace corvish::test
