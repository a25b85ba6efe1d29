// Faults met by `corvish connect` end to end: a gateway that breaks off, a service that
// answers badly or not at all, a proxy that refuses. Each ends with its one fatal (or
// error) line and status 1, and standard output carries nothing but tunnel bytes.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <future>
#include <sys/stat.h>

#include "tests/e2e/cloud.h"
#include "tests/e2e/texts.h"

namespace corvish::e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string CredentialArg(const Cloud& c) { return "--config-file=" + c.credential_file(); }

// How many lines a text holds.
size_t Lines(const std::string& s) {
  return static_cast<size_t>(std::count(s.begin(), s.end(), '\n'));
}

::testing::AssertionResult EndsWith(const std::string& text, const std::string& tail) {
  if (text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "\n  " << text << "does not end with\n  " << tail;
}

// The gateway breaks off while the instance's bytes flow to the client; the client's
// standard input stays open, as an idle ssh would hold it.
struct GatewayFault {
  const char* name;
  const char* scenario;
  size_t fault_after;  // bytes of the download the gateway passes on first
  const char* message;
};

const GatewayFault kGatewayFaults[] = {
    {"drop mid stream", "drop", 100000,
     "proxy-read:websocket: close 1006 (abnormal closure): unexpected EOF"},
    {"going away", "going-away", 70000, "proxy-read:websocket: close 1001 (going away)"},
    {"text message", "text", 5000, "non-binary websocket message received"},
    {"text message first", "text", 0, "non-binary websocket message received"},
};

class GatewayFaults : public ::testing::TestWithParam<GatewayFault> {};

TEST_P(GatewayFaults, EndWithTheirFatalLineAfterExactlyTheBytesThatCame) {
  const GatewayFault& c = GetParam();
  const std::string download = RandomBytes(1 << 20, 3);
  Cloud cloud({.scenario = c.scenario, .banner = download, .fault_after = c.fault_after});
  HeldInput input(cloud.dir() / "stdin");
  auto start = Clock::now();
  test::RunResult r = cloud.ConnectHeld(input, {CredentialArg(cloud)}, cloud.Env());
  auto elapsed = Clock::now() - start;

  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(EndsWith(r.err, FatalLine(c.message))) << cloud.standin_log();
  EXPECT_EQ(Lines(r.err), 1u) << r.err;
  std::string tunnel = TunnelBytes(r.out);
  EXPECT_EQ(tunnel.size(), c.fault_after);
  EXPECT_TRUE(tunnel == download.substr(0, c.fault_after)) << "the bytes differ";
  EXPECT_LT(elapsed, 45s) << "a broken tunnel ends the process at once";
}

INSTANTIATE_TEST_SUITE_P(Cases, GatewayFaults, ::testing::ValuesIn(kGatewayFaults),
                         [](const auto& info) { return CaseName(info.param.name); });

TEST(GatewayStall, CloseFrameStillFitsSoTheEndOfInputEndsTheProcessQuietly) {
  Cloud cloud({.scenario = "stall"});
  auto start = Clock::now();
  test::RunResult r =
      test::RunCommand(cloud.ConnectArgv({CredentialArg(cloud), "--write_timeout=2m"}), "to nobody",
                       cloud.Env(), 150s);
  auto elapsed = Clock::now() - start;
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(TunnelBytes(r.out), "");
  // The close frame was written: nothing waits for its deadline or for an answer.
  EXPECT_LT(elapsed, 60s);
}

TEST(GatewayStall, CloseFrameThatCannotLeaveFailsAtTheWriteTimeout) {
  // The gateway stops reading and pings until the client's pongs fill its send buffer.
  Cloud cloud({.scenario = "stall-pings"});
  HeldInput input(cloud.dir() / "stdin");
  auto run = std::async(std::launch::async, [&] {
    return cloud.ConnectHeld(input, {CredentialArg(cloud), "--write_timeout=2s"}, cloud.Env());
  });
  std::string seen;
  bool full = WaitUntilClientCannotSend(cloud.gateway_port(), 60s, &seen);
  auto closed_at = Clock::now();
  input.Close();
  test::RunResult r = run.get();
  auto elapsed = Clock::now() - closed_at;
  ASSERT_TRUE(full) << seen << r.err << cloud.standin_log();

  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(EndsWith(r.err, LogLine("error", "Error sending 'close' message: i/o timeout")));
  EXPECT_EQ(Lines(r.err), 1u) << r.err;
  EXPECT_EQ(TunnelBytes(r.out), "");
  EXPECT_GE(elapsed, 1500ms) << "the close frame has two seconds";
  EXPECT_LT(elapsed, 12s) << "and not much more";
}

// The instance service fails the token call in various ways. Nothing reaches standard
// output (there is no tunnel), and the fatal line says what failed.
struct ServiceFault {
  const char* name;
  const char* scenario;
  std::function<std::string(const Cloud&)> message;
};

const ServiceFault kServiceFaults[] = {
    {"503 with a JSON error", "error-503",
     [](const Cloud&) {
       return "Get access token failed." +
              SdkErrorText(503, "ServiceUnavailable",
                           "The request has failed due to a temporary failure of the server.", 1);
     }},
    // Without a JSON error body the status is lost: the body must parse as JSON first.
    {"502 with an HTML page", "error-502-html",
     [](const Cloud&) {
       return std::string(
           "Get access token failed.parse error at line 1, column 1: syntax error while parsing "
           "value - invalid literal; last read: '<'");
     }},
    {"200 with a body that is not JSON", "garbage",
     [](const Cloud&) {
       return std::string(
           "Get access token failed.parse error at line 1, column 1: syntax error while parsing "
           "value - invalid literal; last read: 'T'");
     }},
    {"200 cut off half-way", "truncated",
     [](const Cloud& c) {
       return fmt::format(
           "Get access token failed.GET \"https://127.0.0.1:{}/api/v2/tokens?ExpireTime=60&"
           "InstanceId={}\": transfer closed with 76 bytes remaining to read",
           c.api_port(), Cloud::kInstanceId);
     }},
};

class ServiceFaults : public ::testing::TestWithParam<ServiceFault> {};

TEST_P(ServiceFaults, EndWithTheirFatalLine) {
  const ServiceFault& c = GetParam();
  Cloud cloud({.scenario = c.scenario});
  test::RunResult r = cloud.Connect({CredentialArg(cloud)}, "never sent");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err.substr(r.err.find(' ') + 1), FatalLine(c.message(cloud))) << cloud.standin_log();
  EXPECT_EQ(r.out, "");
}

// A service that takes the request and never answers holds `connect` for as long as the
// user's CORVISH_API_TIMEOUT allows (without it, until the HTTP layer's stall limit).
TEST(ServiceSilence, EndsAtTheCallTimeout) {
  Cloud cloud({.scenario = "silent-api"});
  test::Process::Options env = cloud.Env();
  env.env["CORVISH_API_TIMEOUT"] = "2s";
  auto start = Clock::now();
  test::RunResult r =
      test::RunCommand(cloud.ConnectArgv({CredentialArg(cloud)}), "never sent", env, 60s);
  auto elapsed = Clock::now() - start;
  EXPECT_EQ(r.exit_code, 1);
  std::string prefix = fmt::format(
      "Get access token failed.GET \"https://127.0.0.1:{}/api/v2/tokens?ExpireTime=60&"
      "InstanceId={}\": Operation timed out after ",
      cloud.api_port(), Cloud::kInstanceId);
  EXPECT_NE(r.err.find(FatalLine(prefix).substr(0, FatalLine(prefix).size() - 2)),
            std::string::npos)
      << r.err;
  EXPECT_EQ(Lines(r.err), 1u) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_GE(elapsed, 2s);
  EXPECT_LT(elapsed, 12s);
}

TEST(ServiceSilence, AMalformedCallTimeoutIsFatal) {
  Cloud cloud;
  test::Process::Options env = cloud.Env();
  env.env["CORVISH_API_TIMEOUT"] = "soon";
  test::RunResult r = test::RunCommand(cloud.ConnectArgv({CredentialArg(cloud)}), "", env, 60s);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(EndsWith(
      r.err, FatalLine("Init auth client failed.CORVISH_API_TIMEOUT: invalid duration \"soon\"")));
  EXPECT_EQ(cloud.standin_log().find("api "), std::string::npos) << "nothing was sent";
}

// Roots that must not be read: a FIFO nobody writes to and an endless device would keep a
// reader waiting (or filling memory) for ever; they fail at once, as an unreadable file does.
TEST(UnreadableRoots, FailAtOnceNamingTheFile) {
  Cloud cloud;
  test::TempDir dir;
  const std::string fifo = dir / "roots.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& roots : {fifo, std::string("/dev/zero"), std::string("/dev/null")}) {
    test::Process::Options env = cloud.Env();
    env.env["SSL_CERT_FILE"] = roots;
    test::RunResult r = test::RunCommand(cloud.ConnectArgv({CredentialArg(cloud)}), "", env, 60s);
    EXPECT_EQ(r.exit_code, 1) << roots;
    EXPECT_TRUE(EndsWith(r.err, FatalLine(fmt::format(
                                    "Get access token failed.GET \"https://127.0.0.1:{}/api/v2/"
                                    "tokens?ExpireTime=60&InstanceId={}\": error setting "
                                    "certificate file: {}",
                                    cloud.api_port(), Cloud::kInstanceId, roots))))
        << r.err;
    EXPECT_EQ(r.out, "") << roots;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ServiceFaults, ::testing::ValuesIn(kServiceFaults),
                         [](const auto& info) { return CaseName(info.param.name); });

// tinyproxy with Basic authentication.
class Tinyproxy {
 public:
  explicit Tinyproxy(const test::TempDir& dir) : port_(test::FreePort()) {
    test::WriteFile(dir / "tinyproxy.conf",
                    fmt::format("Port {}\nListen 127.0.0.1\nTimeout 60\nBasicAuth user secret\n"
                                "Allow 127.0.0.1\nLogLevel Info\nLogFile \"{}\"\n",
                                port_, dir / "tinyproxy.log"));
    process_ = std::make_unique<test::Process>(
        std::vector<std::string>{"tinyproxy", "-d", "-c", dir / "tinyproxy.conf"});
    if (!test::WaitForPort(port_)) throw std::runtime_error("tinyproxy did not start");
  }
  int port() const { return port_; }

 private:
  int port_;
  std::unique_ptr<test::Process> process_;
};

// The proxy refuses the CONNECT: 407 without credentials, 401 (tinyproxy's answer) for a
// wrong password. Without credentials both hops offer only the methods that can use the
// logged-in user's, none of which a Basic-only proxy takes, so they end with the 407. The
// token call comes first and meets the proxy first; with the service bypassed (an exact
// NO_PROXY entry) the tunnel's dial does. Either way the line says that proxy authentication
// failed, at which proxy, and what it offers.
struct ProxyRefusal {
  const char* name;
  const char* user_info;  // in HTTPS_PROXY
  const char* shown_as;   // in the line, password masked
  int status;
  const char* offers;  // the schemes the proxy's answer named
  bool bypass_service;
};

const ProxyRefusal kProxyRefusals[] = {
    {"no credentials at the token call", "", "", 407, "Basic", false},
    {"wrong password at the token call", "user:wrong-pass@", "user:xxxxx@", 401, "Basic", false},
    {"no credentials at the tunnel dial", "", "", 407, "Basic", true},
    {"wrong password at the tunnel dial", "user:wrong-pass@", "user:xxxxx@", 401, "Basic", true},
};

class ProxyRefusals : public ::testing::TestWithParam<ProxyRefusal> {};

TEST_P(ProxyRefusals, EndWithTheStepThatMetTheProxy) {
  const ProxyRefusal& c = GetParam();
  Cloud cloud;
  Tinyproxy proxy(cloud.dir());
  test::Process::Options env = cloud.Env();
  env.env["HTTPS_PROXY"] = fmt::format("http://{}127.0.0.1:{}", c.user_info, proxy.port());
  if (c.bypass_service) env.env["NO_PROXY"] = fmt::format("127.0.0.1:{}", cloud.api_port());
  test::RunResult r = test::RunCommand(cloud.ConnectArgv({CredentialArg(cloud)}), "", env, 60s);

  std::string cause = fmt::format(
      "proxy authentication failed (the proxy offers {}): CONNECT tunnel failed, "
      "response {}",
      c.offers, c.status);
  std::string message =
      c.bypass_service
          ? fmt::format(
                "Dial to \"wss://127.0.0.1:{}/proxy/localhost/22?instance={}\" fail: "
                "proxy http://{}127.0.0.1:{}: {}",
                cloud.gateway_port(), Cloud::kInstanceId, c.shown_as, proxy.port(), cause)
          : fmt::format(
                "Get access token failed.GET \"https://127.0.0.1:{}/api/v2/tokens?"
                "ExpireTime=60&InstanceId={}\": proxy http://{}127.0.0.1:{}/: {}",
                cloud.api_port(), Cloud::kInstanceId, c.shown_as, proxy.port(), cause);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err.substr(r.err.find(' ') + 1), FatalLine(message));
  EXPECT_EQ(TunnelBytes(r.out), "") << r.out;
  EXPECT_EQ((r.out + r.err).find("wrong-pass"), std::string::npos) << "the proxy password shows";
}

INSTANTIATE_TEST_SUITE_P(Cases, ProxyRefusals, ::testing::ValuesIn(kProxyRefusals),
                         [](const auto& info) { return CaseName(info.param.name); });

}  // namespace
}  // namespace corvish::e2e
