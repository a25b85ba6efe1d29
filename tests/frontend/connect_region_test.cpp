// `connect` with a region that is no host name: refused before anything reaches the network,
// since the region becomes part of the service's host name.
#include <gtest/gtest.h>

#include "tests/frontend/corvish_runner.h"
#include "tests/frontend/listener.h"

namespace corvish::frontend_test {
namespace {

using namespace std::chrono_literals;

TEST(ConnectRegion, NoHostNameReachesNoNetwork) {
  Home home;
  // The file holds no regionid, so the region can only come from the -r option.
  test::WriteFile(home / ".corvishconfig",
                  "accesskeyid = 'AKID'\naccesskeysecret = 'secret'\nststoken = 'sts-token'\n");
  // The first two regions name this listener's address and port. If a region were put into a
  // request's host name, the connection would show up here.
  Listener listener;
  const std::string port = std::to_string(listener.port());
  // The quotes are escaped because the message appears inside the quoted msg field of the log
  // line.
  const std::string rule = R"( may only hold ASCII letters, digits, \".\", \"_\" and \"-\")";
  struct Case {
    std::string region, fatal;
  } cases[] = {
      {"x@127.0.0.1:" + port + "/#", R"(region id \"x@127.0.0.1:)" + port + R"(/#\")" + rule},
      {"127.0.0.1:" + port + "/", R"(region id \"127.0.0.1:)" + port + R"(/\")" + rule},
      {"a b", R"(region id \"a b\")" + rule},
      {"", "region id is empty"},
  };
  test::Process::Options env = home.Env();
  // Removes inherited endpoint and proxy settings, so the only place a request could go is the
  // host built from the region.
  env.unset_env = {"CORVISH_ENDPOINT", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY",
                   "http_proxy",       "ALL_PROXY",   "all_proxy"};
  for (const auto& c : cases) {
    auto r = test::RunCommand({CorvishPath(), "connect", "-i", "i1", "-r", c.region}, "", env, 20s);
    EXPECT_EQ(r.exit_code, 1) << c.region << r.err;
    EXPECT_EQ(r.out, "") << c.region;
    EXPECT_NE(r.err.find(" level=fatal msg=\"" + c.fatal + "\"\n"), std::string::npos)
        << c.region << "\n"
        << r.err;
    // Checks with no wait, since the fatal error has already been reported by the time the run
    // ends.
    EXPECT_FALSE(listener.Connected(0ms)) << c.region;
  }
}

}  // namespace
}  // namespace corvish::frontend_test
