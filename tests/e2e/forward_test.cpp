// `corvish forward` end to end: real ssh clients connect to its local port, and each
// connection is a tunnel of its own through the stand-in cloud to the throw-away sshd.
#include <arpa/inet.h>
#include <fmt/format.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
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
      : Forward(cloud, [&](int port) { return ForwardArgv(cloud, port, extra); }) {}
  // Run as `argv(port)` says.
  Forward(const Cloud& cloud, const std::function<std::vector<std::string>(int port)>& argv)
      : cloud_(cloud), port_(test::FreePort()), log_path_(cloud.dir() / "forward.log") {
    test::Process::Options env = cloud.Env();
    env.log_path = log_path_;
    process_ = std::make_unique<test::Process>(argv(port_), env);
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

// A TCP client of 127.0.0.1:`port` whose reads give up after 30 s; -1 when the connection
// failed. Only system calls: a child process after fork uses it too.
int DialLoopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  timeval wait{30, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  return fd;
}

// Reads until the peer ends the connection or resets it (`ended`), a read waits 30 s in
// vain, or what was read holds `until`.
std::string Receive(int fd, bool* ended, const std::string& until = "") {
  std::string got;
  *ended = false;
  while (until.empty() || got.find(until) == std::string::npos) {
    char buf[4096];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n > 0) {
      got.append(buf, static_cast<size_t>(n));
      continue;
    }
    *ended = n == 0 || errno == ECONNRESET;
    break;
  }
  return got;
}

// Connects to 127.0.0.1:`port`, optionally closes at once; else waits up to 30 s for the
// peer to end the connection. True when the peer ended it.
bool ConnectAndSeeItClosed(int port, bool close_at_once) {
  int fd = DialLoopback(port);
  if (fd < 0) return false;
  bool ended = close_at_once;
  if (!close_at_once) Receive(fd, &ended);
  close(fd);
  return ended;
}

// Connects to 127.0.0.1:`port` as the user `uid` (in a child process), sends `message`
// and returns what it received until that holds `until`, or the connection ended (30 s of
// silence at most).
std::string ExchangeAsUser(uid_t uid, int port, const std::string& message,
                           const std::string& until) {
  int out[2];
  if (pipe(out) != 0) return "pipe failed";
  pid_t pid = fork();
  if (pid == 0) {
    close(out[0]);
    gid_t gid = static_cast<gid_t>(uid);
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(2);
    int fd = DialLoopback(port);
    if (fd < 0) _exit(3);
    if (send(fd, message.data(), message.size(), 0) != static_cast<ssize_t>(message.size())) {
      _exit(4);
    }
    static char got[1 << 16];
    size_t size = 0;
    for (ssize_t n; size < sizeof got && (n = recv(fd, got + size, sizeof got - size, 0)) > 0;) {
      size += static_cast<size_t>(n);
      if (memmem(got, size, until.data(), until.size()) != nullptr) break;
    }
    if (write(out[1], got, size) != static_cast<ssize_t>(size)) _exit(5);
    _exit(0);
  }
  close(out[1]);
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the client failed";
  return got;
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

// Once listening, the ssh command that uses it follows the line that says where; a host alias
// takes instance, region and credential file from its stanza, and without a region the
// credential file's is used.
TEST(ForwardE2E, PrintsItsSshCommandAndTakesTheInstanceFromTheStanzaOrTheRegionFromTheFile) {
  Cloud cloud;
  const std::string ssh_config = cloud.dir() / "ssh_config";
  const std::vector<std::function<std::vector<std::string>(int)>> runs = {
      [&](int port) {
        return std::vector<std::string>{test::kCorvishBin, "forward", Cloud::kInstanceId,
                                        "--ssh-config=" + ssh_config,
                                        "--local-port=" + std::to_string(port)};
      },
      [&](int port) {
        return std::vector<std::string>{
            test::kCorvishBin, "forward", std::string("--instance-id=") + Cloud::kInstanceId,
            "--config-file=" + cloud.credential_file(), "--local-port=" + std::to_string(port)};
      },
  };
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(i == 0 ? "by host alias" : "region from the credential file");
    std::filesystem::remove(cloud.dir() / "forward.log");
    Forward forward(cloud, runs[i]);
    std::string listening = fmt::format("listening on 127.0.0.1:{}\n", forward.port());
    std::string log = forward.log();
    EXPECT_NE(log.find(listening + fmt::format("ssh -p {} root@127.0.0.1 -o HostKeyAlias={}\n",
                                               forward.port(), Cloud::kInstanceId)),
              std::string::npos)
        << log;
    bool alias = i == 0;
    EXPECT_EQ(log.find(fmt::format("host {}: the stanza at {}:2\n", Cloud::kInstanceId,
                                   ssh_config)) != std::string::npos,
              alias)
        << log;
    test::RunResult r = forward.Ssh("echo through");
    EXPECT_EQ(r.exit_code, 0) << r.err << forward.log();
    EXPECT_EQ(r.out, "through\n");
    kill(forward.process().pid(), SIGTERM);
    EXPECT_EQ(forward.process().Wait(30s), std::optional<int>(0)) << forward.log();
  }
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

TEST(ForwardE2E, AClientThatClosesAtOnceEndsNormallyWithoutATunnel) {
  Cloud cloud;
  Forward forward(cloud);
  EXPECT_TRUE(ConnectAndSeeItClosed(forward.port(), true));
  ASSERT_TRUE(WaitFor([&] { return forward.log(); }, "0 bytes up, 0 bytes down: end of input"))
      << forward.log();
  test::RunResult r = forward.Ssh("echo next");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "next\n");
  EXPECT_EQ(Count(forward.log(), "level=error"), 0u) << forward.log();
  // The one token and the one tunnel are the ssh session's.
  std::string standin = cloud.standin_log();
  EXPECT_EQ(Count(standin, "api GET /api/v2/tokens"), 1u) << standin;
  EXPECT_EQ(Count(standin, "-> tunnel open"), 1u) << standin;
}

TEST(ForwardE2E, AnsweredConnectionsAreServedWhileHalfTheCallsHang) {
  // Every other token call is never answered: no connection may wait on another's.
  Cloud cloud({.scenario = "half-silent-api"});
  Forward forward(cloud);
  constexpr int kSessions = 12;
  std::vector<std::future<test::RunResult>> sessions;
  for (int i = 0; i < kSessions; ++i) {
    sessions.push_back(std::async(std::launch::async, [&] {
      return test::RunCommand(cloud.SshToPortArgv(forward.port(), "echo served"), "", cloud.Env(),
                              90s);
    }));
  }
  int served = 0;
  for (auto& session : sessions) {
    test::RunResult r = session.get();
    // Those whose call hangs end too, when the call's default limit ends it.
    EXPECT_NE(r.exit_code, -1) << "an ssh session still waited after 90 s";
    if (r.exit_code == 0) {
      EXPECT_EQ(r.out, "served\n");
      ++served;
    }
  }
  EXPECT_EQ(served, kSessions / 2) << forward.log();
  ASSERT_TRUE(WaitFor([&] { return forward.log(); }, "Get access token failed.", kSessions / 2))
      << forward.log();
  EXPECT_EQ(Count(forward.log(), "level=error"), static_cast<size_t>(kSessions / 2))
      << forward.log();
  EXPECT_EQ(Count(cloud.standin_log(), "(never sent)"), static_cast<size_t>(kSessions / 2));
}

TEST(ForwardE2E, AClientThatLeavesWhileItsTunnelIsOpeningGetsNone) {
  // Every token comes late: the client leaves while its call is under way.
  Cloud cloud({.scenario = "slow-token"});
  Forward forward(cloud);
  int fd = DialLoopback(forward.port());
  ASSERT_GE(fd, 0);
  std::string hello = "SSH-2.0-leaving\r\n";
  ASSERT_EQ(send(fd, hello.data(), hello.size(), 0), static_cast<ssize_t>(hello.size()));
  ASSERT_TRUE(WaitFor([&] { return cloud.standin_log(); }, "api GET /api/v2/tokens"))
      << cloud.standin_log();
  close(fd);
  ASSERT_TRUE(WaitFor([&] { return forward.log(); }, "0 bytes up, 0 bytes down: end of input"))
      << forward.log();

  // A session after it is served; the token of the one that left came back before its own.
  test::RunResult r = forward.Ssh("echo next");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "next\n");
  std::string standin = cloud.standin_log();
  EXPECT_EQ(Count(standin, "api GET /api/v2/tokens"), 2u) << standin;
  EXPECT_EQ(Count(standin, "-> tunnel open"), 1u) << standin;
  EXPECT_EQ(Count(forward.log(), "level=error"), 0u) << forward.log();
}

TEST(ForwardE2E, SilentAndIdleConnectionsCostNoCallAndGiveTheirPlaceBack) {
  Cloud cloud;
  constexpr int kPlaces = 3;
  Forward forward(cloud, {"--max-connections=" + std::to_string(kPlaces)});
  // Probes that connect and close at once.
  constexpr size_t kProbes = 50;
  for (size_t i = 0; i < kProbes; ++i) EXPECT_TRUE(ConnectAndSeeItClosed(forward.port(), true));
  ASSERT_TRUE(
      WaitFor([&] { return forward.log(); }, "0 bytes up, 0 bytes down: end of input", kProbes))
      << forward.log();
  // Connections that hold every place and never say a word: forward closes them.
  std::vector<int> idle;
  for (int i = 0; i < kPlaces; ++i) idle.push_back(DialLoopback(forward.port()));
  for (int fd : idle) {
    ASSERT_GE(fd, 0);
    bool ended = false;
    EXPECT_EQ(Receive(fd, &ended), "");
    EXPECT_TRUE(ended) << forward.log();
    close(fd);
  }
  // The line about a closed connection follows its close.
  EXPECT_TRUE(WaitFor([&] { return forward.log(); }, "nothing sent within 10s", kPlaces))
      << forward.log();
  EXPECT_EQ(Count(forward.log(), "nothing sent within 10s"), static_cast<size_t>(kPlaces))
      << forward.log();
  test::RunResult r = forward.Ssh("echo mine");
  EXPECT_EQ(r.exit_code, 0) << r.err << forward.log();
  EXPECT_EQ(r.out, "mine\n");
  EXPECT_EQ(Count(cloud.standin_log(), "api GET /api/v2/tokens"), 1u) << cloud.standin_log();
}

struct OtherUserCase {
  const char* name;
  std::vector<std::string> args;
  bool served;
};

const OtherUserCase kOtherUserCases[] = {
    {"refused by default", {}, false},
    {"served when allowed", {"--allow-other-users"}, true},
};

void PrintTo(const OtherUserCase& c, std::ostream* os) { *os << c.name; }

class ForwardOtherUser : public ::testing::TestWithParam<OtherUserCase> {};

TEST_P(ForwardOtherUser, GetsATunnelOnlyWhenAllowed) {
  if (geteuid() != 0) GTEST_SKIP() << "connecting as another user needs root";
  constexpr uid_t kNobody = 65534;
  Cloud cloud({.banner = "target says hello\n"});
  Forward forward(cloud, GetParam().args);
  std::string got = ExchangeAsUser(kNobody, forward.port(), "SSH-2.0-other\r\n", "other");
  if (GetParam().served) {
    EXPECT_EQ(got, "target says hello\nSSH-2.0-other\r\n") << forward.log();
  } else {
    EXPECT_EQ(got, "") << forward.log();
    EXPECT_NE(forward.log().find("refused: another user holds its other end; "
                                 "--allow-other-users lets other users in"),
              std::string::npos)
        << forward.log();
    EXPECT_EQ(Count(cloud.standin_log(), "api "), 0u) << cloud.standin_log();
  }
  // The user running forward is served either way.
  int fd = DialLoopback(forward.port());
  ASSERT_GE(fd, 0);
  ASSERT_EQ(send(fd, "mine", 4, 0), 4);
  bool ended = false;
  EXPECT_EQ(Receive(fd, &ended, "mine"), "target says hello\nmine");
  close(fd);
}

INSTANTIATE_TEST_SUITE_P(Cases, ForwardOtherUser, ::testing::ValuesIn(kOtherUserCases),
                         [](const auto& info) { return CaseName(info.param.name); });

struct HalfCloseCase {
  const char* name;
  std::string before_shut_down;  // what the client sends and waits to see echoed first
  std::string last;              // what it sends right before it shuts its sending side
};

const HalfCloseCase kHalfCloseCases[] = {
    {"before the tunnel is open", "", "hello"},
    {"on an open tunnel", "hello", " and goodbye"},
};

void PrintTo(const HalfCloseCase& c, std::ostream* os) { *os << c.name; }

class ForwardHalfClose : public ::testing::TestWithParam<HalfCloseCase> {};

TEST_P(ForwardHalfClose, TheClientStillGetsWhatTheGatewaySends) {
  // The target sends its banner, then echoes.
  Cloud cloud({.banner = "banner\n"});
  Forward forward(cloud);
  const HalfCloseCase& c = GetParam();
  int fd = DialLoopback(forward.port());
  ASSERT_GE(fd, 0);
  std::string got;
  bool ended = false;
  if (!c.before_shut_down.empty()) {
    ASSERT_EQ(send(fd, c.before_shut_down.data(), c.before_shut_down.size(), 0),
              static_cast<ssize_t>(c.before_shut_down.size()));
    got = Receive(fd, &ended, "banner\n" + c.before_shut_down);
  }
  ASSERT_EQ(send(fd, c.last.data(), c.last.size(), 0), static_cast<ssize_t>(c.last.size()));
  ASSERT_EQ(shutdown(fd, SHUT_WR), 0);
  got += Receive(fd, &ended);
  close(fd);
  EXPECT_EQ(got, "banner\n" + c.before_shut_down + c.last) << forward.log();
  // The tunnel still ends: at the latest when the wait for the gateway's close runs out.
  EXPECT_TRUE(ended);
  ASSERT_TRUE(WaitFor([&] { return forward.log(); }, ": end of input")) << forward.log();
  EXPECT_EQ(Count(forward.log(), "level=error"), 0u) << forward.log();
}

TEST(ForwardE2E, AClientThatClosesWhileTheGatewayStillSendsEndsNormally) {
  // The echo of the last bytes comes back after the client has gone.
  Cloud cloud({.banner = "banner\n"});
  Forward forward(cloud);
  int fd = DialLoopback(forward.port());
  ASSERT_GE(fd, 0);
  ASSERT_EQ(send(fd, "hello", 5, 0), 5);
  bool ended = false;
  EXPECT_EQ(Receive(fd, &ended, "hello"), "banner\nhello");
  std::string burst(1 << 20, 'x');
  ASSERT_EQ(send(fd, burst.data(), burst.size(), 0), static_cast<ssize_t>(burst.size()));
  close(fd);
  ASSERT_TRUE(WaitFor([&] { return forward.log(); }, " bytes down: ")) << forward.log();
  EXPECT_EQ(Count(forward.log(), "level=error"), 0u) << forward.log();
}

INSTANTIATE_TEST_SUITE_P(Cases, ForwardHalfClose, ::testing::ValuesIn(kHalfCloseCases),
                         [](const auto& info) { return CaseName(info.param.name); });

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

TEST(ForwardE2E, ASecondSignalEndsItAtOnce) {
  // A tunnel that is still being opened when the first signal comes holds the exit until
  // its deadline; the second signal does not wait.
  Cloud cloud({.scenario = "silent-api"});
  Forward forward(cloud);
  int fd = DialLoopback(forward.port());
  ASSERT_GE(fd, 0);
  ASSERT_EQ(send(fd, "SSH-2.0-x\r\n", 11, 0), 11);
  ASSERT_TRUE(WaitFor([&] { return cloud.standin_log(); }, "api GET /api/v2/tokens"))
      << cloud.standin_log();
  kill(forward.process().pid(), SIGTERM);
  kill(forward.process().pid(), SIGINT);
  EXPECT_EQ(forward.process().Wait(30s), std::optional<int>(1)) << forward.log();
  EXPECT_NE(forward.log().find("a second signal: exiting at once; connections left: 1"),
            std::string::npos)
      << forward.log();
  close(fd);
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
    {"host without a stanza",
     [](const Cloud&, int) { return std::vector<std::string>{"dsw-nobody"}; },
     [](int) { return std::string("\"no host dsw-nobody was added by corvish"); }},
    // A stanza is outside text: values add would refuse are refused when read back too.
    {"host whose stanza holds what add refuses",
     [](const Cloud& c, int) {
       test::WriteFile(c.dir() / "hostile_config",
                       "Host evil\n    ProxyCommand -c connect --region-id=xx-test-1 "
                       "--instance-id=dsw-e2e-1 --config-file=/k\n");
       return std::vector<std::string>{"evil", "--ssh-config=" + c.dir() / "hostile_config"};
     },
     [](int) { return std::string("\"the stanza for evil at "); }},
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
