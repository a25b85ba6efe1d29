// A tunnel's whole life (dial, one message out, its echo back, the close) with the connection
// reset at its n-th transfer, for n = 1, 2, ... until a run gets through untouched. Wherever
// the cut falls, the session must report it once, from the call that met it, and give back
// every descriptor it opened; under the sanitizers, nothing may leak either.
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>

#include "http/socket_opener.h"
#include "tests/support/peers.h"
#include "tunnel/dial.h"

namespace corvish::test {
namespace {

using namespace std::chrono_literals;

int OpenDescriptors() {
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++n;
  }
  return n;
}

void Reset(int fd) {
  linger hard{1, 0};  // close with RST, as a broken middlebox would
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  close(fd);
}

// Forwards one connection to `target` and resets both sides at its `cut_at`-th read, from
// either side. Stops when both sides are done or the object goes.
class CuttingForwarder {
 public:
  CuttingForwarder(int target, int cut_at) : cut_at_(cut_at) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(listen(listener_, 1), 0);
    socklen_t len = sizeof a;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this, target] { Run(target); });
  }
  ~CuttingForwarder() {
    stop_ = true;
    thread_.join();
    close(listener_);
  }
  std::uint16_t port() const { return port_; }
  bool cut() const { return cut_; }

 private:
  bool Wait(int fd) {
    pollfd p{fd, POLLIN, 0};
    while (!stop_) {
      if (poll(&p, 1, 50) > 0) return true;
    }
    return false;
  }

  void Run(int target) {
    if (!Wait(listener_)) return;
    int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(target));
    if (connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ADD_FAILURE() << "the gateway does not answer";
      close(client);
      close(server);
      return;
    }
    int ends[2] = {client, server};
    bool open[2] = {true, true};
    int reads = 0;
    char buf[16384];
    while (!stop_ && (open[0] || open[1])) {
      pollfd p[2] = {{open[0] ? ends[0] : -1, POLLIN, 0}, {open[1] ? ends[1] : -1, POLLIN, 0}};
      if (poll(p, 2, 50) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        if (!p[i].revents) continue;
        ssize_t n = read(ends[i], buf, sizeof buf);
        if (n > 0 && ++reads == cut_at_) {
          cut_ = true;
          Reset(client);
          Reset(server);
          return;
        }
        if (n <= 0) {
          open[i] = false;
          shutdown(ends[1 - i], SHUT_WR);
        } else if (send(ends[1 - i], buf, n, MSG_NOSIGNAL) != n) {
          open[i] = false;
        }
      }
    }
    close(client);
    close(server);
  }

  int cut_at_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> cut_{false};
  std::thread thread_;
};

struct Outcome {
  std::string failed_step;  // empty when every step went through
  std::string error;
};

// The steps a tunnel goes through; the first failure ends the run, as it ends a relay.
Outcome Live(std::uint16_t port) {
  const std::string url = "wss://127.0.0.1:" + std::to_string(port) + "/proxy/localhost/22abc";
  http::SocketOpener direct("");
  auto session = tunnel::Dial(url, "tok", direct, {.handshake_timeout = 10s});
  if (!session) return {"dial", session.error().error.Text()};
  const std::string hello = "hello through a fragile path";
  if (Status s = session->Write(hello); !s) return {"write", s.error().Text()};
  std::string echoed;
  char buf[64];
  while (echoed.size() < hello.size()) {
    auto piece = session->ReadSome(buf);
    if (!piece) return {"read", piece.error().Text()};
    echoed.append(buf, piece->size);
  }
  EXPECT_EQ(echoed, hello);
  if (Status s = session->Close(5s); !s) return {"close", s.error().Text()};
  return {};
}

// Runs `start(done)` on the loop's thread and waits for what `done` is called with there.
template <class T, class Start>
T OnLoop(boost::asio::io_context& io, Start start) {
  std::promise<T> result;
  boost::asio::post(io, [&] { start([&](T value) { result.set_value(std::move(value)); }); });
  return result.get_future().get();
}

// The same steps on an io_context shared with other tunnels, as forward runs them: the calls
// on the loop's thread, the session ended and destroyed there.
Outcome LiveOnSharedLoop(std::uint16_t port) {
  boost::asio::io_context io;
  auto work = boost::asio::make_work_guard(io);
  std::thread loop([&] { io.run(); });
  const std::string url = "wss://127.0.0.1:" + std::to_string(port) + "/proxy/localhost/22abc";
  http::SocketOpener direct("");
  auto dialed = tunnel::Dial(url, "tok", direct, {.handshake_timeout = 10s, .io = &io});
  Outcome out;
  if (!dialed) {
    out = {"dial", dialed.error().error.Text()};
  } else {
    auto session = std::make_shared<std::optional<tunnel::Session>>(std::move(*dialed));
    tunnel::Session& s = **session;
    out = [&]() -> Outcome {
      const std::string hello = "hello through a fragile path";
      Status sent = OnLoop<Status>(io, [&](auto done) { s.AsyncSend(hello, std::move(done)); });
      if (!sent) return {"write", sent.error().Text()};
      std::string echoed;
      char buf[64];
      while (echoed.size() < hello.size()) {
        auto piece = OnLoop<Result<tunnel::ReadPiece>>(
            io, [&](auto done) { s.AsyncReadSome(buf, std::move(done)); });
        if (!piece) return {"read", piece.error().Text()};
        echoed.append(buf, piece->size);
      }
      EXPECT_EQ(echoed, hello);
      Status closed = OnLoop<Status>(io, [&](auto done) { s.AsyncClose(5s, std::move(done)); });
      if (!closed) return {"close", closed.error().Text()};
      return {};
    }();
    OnLoop<bool>(io, [&](auto done) {
      (*session)->AsyncShutdown([session, done = std::move(done)]() mutable {
        session->reset();
        done(true);
      });
    });
  }
  work.reset();
  loop.join();
  return out;
}

struct Mode {
  const char* name;
  Outcome (*live)(std::uint16_t port);
};

class TunnelFailCount : public testing::TestWithParam<Mode> {};

TEST_P(TunnelFailCount, EveryCutIsReportedOnceAndReleasesEverything) {
  const auto live = GetParam().live;
  const TestCa& ca = SharedTestCa();
  setenv("SSL_CERT_FILE", ca.ca_pem.c_str(), 1);
  TempDir dir;
  const int gateway_port = FreePort();
  Process gateway(
      {"/usr/bin/python3", SourceDir() + "/tests/tunnel/gateway.py", "--host", "127.0.0.1",
       "--port", std::to_string(gateway_port), "--cert", ca.server_pem, "--key", ca.server_key,
       "--mode", "echo", "--log", dir / "gateway.log", "--ready", dir / "ready"},
      Process::Options{.log_path = dir / "gateway.out"});
  ASSERT_TRUE(WaitForPort(gateway_port)) << ReadFile(dir / "gateway.out");

  {
    // A first whole run, so that what a process sets up once (the trust store, the
    // resolver) is not counted as a leak of the runs that follow.
    CuttingForwarder through(gateway_port, 1 << 30);
    ASSERT_EQ(live(through.port()).failed_step, "") << "the path works without cuts";
  }
  const int baseline = OpenDescriptors();
  int failures = 0;
  for (int n = 1;; ++n) {
    ASSERT_LT(n, 200) << "the run never got through";
    testing::internal::CaptureStderr();
    Outcome out;
    bool cut = false;
    {
      CuttingForwarder through(gateway_port, n);
      out = live(through.port());
      cut = through.cut();
    }
    const std::string logged = testing::internal::GetCapturedStderr();
    SCOPED_TRACE("cut at transfer " + std::to_string(n));
    EXPECT_EQ(logged, "") << "a failure is reported by the call that met it, not also logged";
    EXPECT_EQ(OpenDescriptors(), baseline) << "after " << out.failed_step;
    if (!out.failed_step.empty()) {
      ++failures;
      EXPECT_TRUE(cut) << out.failed_step << ": " << out.error;
      EXPECT_NE(out.error, "") << out.failed_step;
    }
    if (!cut) {
      EXPECT_EQ(out.failed_step, "") << out.error;
      break;
    }
  }
  EXPECT_GT(failures, 3) << "the cuts should fall in the dial and later steps alike";
}

INSTANTIATE_TEST_SUITE_P(Modes, TunnelFailCount,
                         testing::Values(Mode{"blocking", Live},
                                         Mode{"shared_loop", LiveOnSharedLoop}),
                         [](const testing::TestParamInfo<Mode>& info) { return info.param.name; });

}  // namespace
}  // namespace corvish::test
