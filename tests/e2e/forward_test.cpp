// `corvish forward` end to end: real ssh clients connect to its local port, and each
// connection is a tunnel of its own through the stand-in cloud to the throw-away sshd.
#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include "tests/e2e/cloud.h"
#include "tests/e2e/texts.h"

namespace corvish::e2e {
namespace {

using namespace std::chrono_literals;

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Waits until `read()` holds `what` at least `times` times.
bool WaitFor(const std::function<std::string()>& read, const std::string& what, size_t times = 1,
             std::chrono::milliseconds timeout = 60s) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (Count(read(), what) < times) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

std::vector<std::string> ForwardArgv(const Cloud& cloud, int port,
                                     const std::vector<std::string>& extra) {
  std::vector<std::string> argv = {test::kCorvishBin,
                                   "forward",
                                   std::string("--instance-id=") + Cloud::kInstanceId,
                                   std::string("--region-id=") + Cloud::kRegionId,
                                   "--config-file=" + cloud.credential_file(),
                                   "--local-port=" + std::to_string(port)};
  argv.insert(argv.end(), extra.begin(), extra.end());
  return argv;
}

// `corvish forward` in the background, ready once it said where it listens.
class Forward {
 public:
  explicit Forward(const Cloud& cloud, const std::vector<std::string>& extra = {})
      : cloud_(cloud), port_(test::FreePort()), log_path_(cloud.dir() / "forward.log") {
    test::Process::Options env = cloud.Env();
    env.log_path = log_path_;
    process_ = std::make_unique<test::Process>(ForwardArgv(cloud, port_, extra), env);
    if (!WaitFor([this] { return log(); }, fmt::format("listening on 127.0.0.1:{}\n", port_))) {
      throw std::runtime_error("forward did not start: " + log());
    }
  }

  int port() const { return port_; }
  std::string log() const { return test::ReadFile(log_path_); }
  test::Process& process() { return *process_; }

  test::RunResult Ssh(const std::string& command, const std::string& input = "") const {
    return test::RunCommand(cloud_.SshToPortArgv(port_, command), input, cloud_.Env(), 180s);
  }

  // An ssh session whose standard input stays open until `input` closes; ready once the
  // remote command runs (it wrote `name`.ready). It then prints "alive".
  std::future<test::RunResult> HeldSsh(const HeldInput& input, const std::string& name) const {
    std::string ready = cloud_.dir() / (name + ".ready");
    std::vector<std::string> argv = {"/bin/sh", "-c", "f=$1; shift; exec \"$@\" < \"$f\"", "sh",
                                     input.path()};
    for (std::string& arg :
         cloud_.SshToPortArgv(port_, "echo > " + ready + "; cat > /dev/null; echo alive")) {
      argv.push_back(std::move(arg));
    }
    auto session = std::async(std::launch::async, [argv, env = cloud_.Env()] {
      return test::RunCommand(argv, "", env, 180s);
    });
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!std::filesystem::exists(ready) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(50ms);
    }
    return session;
  }

 private:
  const Cloud& cloud_;
  int port_;
  std::string log_path_;
  std::unique_ptr<test::Process> process_;
};

// Closes held inputs on every way out of a test, before the sessions that read them are
// waited for: a failed assertion must not leave an ssh waiting on its input.
class CloseOnExit {
 public:
  CloseOnExit(std::initializer_list<HeldInput*> inputs) : inputs_(inputs) {}
  ~CloseOnExit() {
    for (HeldInput* input : inputs_) input->Close();
  }

 private:
  std::vector<HeldInput*> inputs_;
};

// Connects to 127.0.0.1:`port`, optionally closes at once; else waits up to 30 s for the
// peer to end the connection. True when the peer ended it.
bool ConnectAndSeeItClosed(int port, bool close_at_once) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ended = false;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    if (close_at_once) {
      ended = true;
    } else {
      timeval wait{30, 0};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
      char byte;
      ssize_t n = recv(fd, &byte, 1, 0);
      ended = n == 0 || (n < 0 && errno == ECONNRESET);
    }
  }
  close(fd);
  return ended;
}

TEST(ForwardE2E, SshSessionsAtOnceCopyByteExactBothWays) {
  Cloud cloud;
  Forward forward(cloud);
  constexpr int kSessions = 4;
  std::vector<std::string> data;
  std::vector<std::future<test::RunResult>> sessions;
  for (int i = 0; i < kSessions; ++i) data.push_back(RandomBytes(8 << 20, 10 + i));
  for (int i = 0; i < kSessions; ++i) {
    sessions.push_back(
        std::async(std::launch::async, [&, i] { return forward.Ssh("cat", data[i]); }));
  }
  for (int i = 0; i < kSessions; ++i) {
    test::RunResult r = sessions[i].get();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out.size(), data[i].size());
    EXPECT_TRUE(r.out == data[i]) << "session " << i << " differs";
  }
  // Either side may close first: the client ("end of input") or the gateway.
  ASSERT_TRUE(WaitFor([&] { return forward.log(); }, " bytes down: ", kSessions)) << forward.log();
  std::string log = forward.log();
  EXPECT_EQ(Count(log, "level=info msg=\"connection from 127.0.0.1:"), 2u * kSessions) << log;
  EXPECT_EQ(Count(log, "level=error"), 0u) << log;
  // Whichever side began it, every tunnel ended with a whole closing handshake; the
  // gateway may log its end a little after ours.
  EXPECT_TRUE(WaitFor([&] { return cloud.standin_log(); }, "gateway got close 1000", kSessions))
      << cloud.standin_log() << forward.log();
}

TEST(ForwardE2E, AGatewayFaultEndsOnlyItsOwnConnection) {
  // Every tunnel breaks off after 1 MiB of download; only the one that downloads more meets it.
  Cloud cloud({.scenario = "drop", .fault_after = 1 << 20});
  Forward forward(cloud);
  HeldInput input(cloud.dir() / "held");
  auto held = forward.HeldSsh(input, "held");
  CloseOnExit close_input{&input};

  test::RunResult big = forward.Ssh("head -c 4000000 /dev/zero");
  EXPECT_EQ(big.exit_code, 255);
  EXPECT_LT(big.out.size(), 4000000u);
  // How the drop shows depends on what was in flight: the end of the stream (or a reset)
  // under a read, or a failed send.
  ASSERT_TRUE(WaitFor([&] { return forward.log(); }, "level=error")) << forward.log();
  std::string log = forward.log();
  std::string line = log.substr(log.find("level=error"));
  line = line.substr(0, line.find('\n'));
  EXPECT_NE(line.find(" bytes down: "), std::string::npos) << line;
  EXPECT_TRUE(line.find("proxy-read:websocket: close 1006 (abnormal closure): unexpected EOF") !=
                  std::string::npos ||
              line.find("proxy-read:Connection reset by peer") != std::string::npos ||
              line.find("Writing websockt message: ") != std::string::npos)
      << line;

  test::RunResult after = forward.Ssh("echo still serving");
  EXPECT_EQ(after.exit_code, 0) << after.err;
  EXPECT_EQ(after.out, "still serving\n");
  input.Close();
  test::RunResult r = held.get();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "alive\n");
  EXPECT_EQ(Count(forward.log(), "level=error"), 1u) << forward.log();
  EXPECT_TRUE(forward.process().Running());
}

TEST(ForwardE2E, AFailedTokenEndsItsConnectionWithOneLine) {
  Cloud cloud({.scenario = "token-refused"});
  Forward forward(cloud);
  test::RunResult r = forward.Ssh("echo never");
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.out, "");
  std::string line = "Get access token failed.getAccessTokenFailed:Forbidden-denied";
  ASSERT_TRUE(WaitFor([&] { return forward.log(); }, line)) << forward.log();
  EXPECT_EQ(Count(forward.log(), "level=error"), 1u) << forward.log();
  EXPECT_TRUE(forward.process().Running());
}

TEST(ForwardE2E, OneConnectionOverTheLimitIsRefusedAtOnce) {
  Cloud cloud;
  Forward forward(cloud, {"--max-connections=1"});
  HeldInput input(cloud.dir() / "held");
  auto held = forward.HeldSsh(input, "held");
  CloseOnExit close_input{&input};

  EXPECT_TRUE(ConnectAndSeeItClosed(forward.port(), false));
  EXPECT_TRUE(WaitFor([&] { return forward.log(); }, "refused")) << forward.log();

  input.Close();
  test::RunResult r = held.get();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "alive\n");
  // The place is free again.
  ASSERT_TRUE(WaitFor([&] { return forward.log(); }, " bytes down: ")) << forward.log();
  test::RunResult next = forward.Ssh("echo next");
  EXPECT_EQ(next.exit_code, 0) << next.err << forward.log();
  EXPECT_EQ(next.out, "next\n");
}

TEST(ForwardE2E, AClientThatClosesAtOnceEndsItsTunnelNormally) {
  Cloud cloud;
  Forward forward(cloud);
  EXPECT_TRUE(ConnectAndSeeItClosed(forward.port(), true));
  ASSERT_TRUE(WaitFor([&] { return forward.log(); }, "0 bytes up, ")) << forward.log();
  EXPECT_TRUE(WaitFor([&] { return cloud.standin_log(); }, "gateway got close 1000"))
      << cloud.standin_log();
  test::RunResult r = forward.Ssh("echo next");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "next\n");
  EXPECT_EQ(Count(forward.log(), "level=error"), 0u) << forward.log();
}

TEST(ForwardE2E, SigtermClosesEveryTunnelNormallyAndExitsWith0) {
  Cloud cloud;
  Forward forward(cloud);
  HeldInput input1(cloud.dir() / "held1"), input2(cloud.dir() / "held2");
  auto held1 = forward.HeldSsh(input1, "held1");
  auto held2 = forward.HeldSsh(input2, "held2");
  CloseOnExit close_inputs{&input1, &input2};

  kill(forward.process().pid(), SIGTERM);
  EXPECT_EQ(forward.process().Wait(30s), std::optional<int>(0)) << forward.log();
  EXPECT_EQ(Count(forward.log(), "stopped"), 2u) << forward.log();
  EXPECT_TRUE(WaitFor([&] { return cloud.standin_log(); }, "gateway got close 1000", 2))
      << cloud.standin_log();
  // The ssh sessions lost their connection.
  EXPECT_NE(held1.get().exit_code, 0);
  EXPECT_NE(held2.get().exit_code, 0);
}

struct StartFailure {
  const char* name;
  std::function<std::vector<std::string>(const Cloud&, int busy_port)> args;
  std::function<std::string(int busy_port)> message;  // the start of the fatal line's message
};

const StartFailure kStartFailures[] = {
    {"port in use",
     [](const Cloud&, int busy) {
       return std::vector<std::string>{"--local-port=" + std::to_string(busy)};
     },
     [](int busy) {
       return fmt::format("\"listen tcp 127.0.0.1:{}: Address already in use\"", busy);
     }},
    {"region that is no host label",
     [](const Cloud&, int) { return std::vector<std::string>{"--region-id=x/../y"}; },
     [](int) { return std::string("\"region id \\\"x/../y\\\" may only hold"); }},
    {"credential file missing",
     [](const Cloud& c, int) {
       return std::vector<std::string>{"--config-file=" + c.dir() / "missing"};
     },
     [](int) { return std::string("\"Unable to load credential config file."); }},
};

// The case's name, not its bytes, in the test's listing.
void PrintTo(const StartFailure& f, std::ostream* os) { *os << f.name; }

class ForwardStart : public ::testing::TestWithParam<StartFailure> {};

TEST_P(ForwardStart, FailsWithOneFatalLineAndNoTraffic) {
  Cloud cloud;
  // A port somebody else listens on.
  int busy = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(busy, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(busy, 1), 0);
  socklen_t len = sizeof addr;
  getsockname(busy, reinterpret_cast<sockaddr*>(&addr), &len);
  int busy_port = ntohs(addr.sin_port);

  std::vector<std::string> argv = ForwardArgv(cloud, 0, GetParam().args(cloud, busy_port));
  test::RunResult r = test::RunCommand(argv, "", cloud.Env(), 30s);
  close(busy);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(Count(r.err, "level="), 1u) << r.err;
  EXPECT_NE(r.err.find("level=fatal msg=" + GetParam().message(busy_port)), std::string::npos)
      << r.err;
  EXPECT_EQ(r.out.find("listening"), std::string::npos) << r.out;
  EXPECT_EQ(cloud.standin_log().find("api "), std::string::npos) << cloud.standin_log();
}

INSTANTIATE_TEST_SUITE_P(Cases, ForwardStart, ::testing::ValuesIn(kStartFailures),
                         [](const auto& info) { return CaseName(info.param.name); });

}  // namespace
}  // namespace corvish::e2e
