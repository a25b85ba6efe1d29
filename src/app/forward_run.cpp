// The forward session: a listening socket on one I/O thread; every accepted connection
// gets its token, the tunnel URL and its websocket on a small pool of workers (those calls
// block), then a relay on the I/O thread, which all tunnels share.
#include <fmt/format.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/forward.h"
#include "app/instance_lookup.h"
#include "app/options.h"
#include "common/logger.h"
#include "common/system.h"
#include "common/text.h"
#include "common/version.h"
#include "http/socket_opener.h"
#include "local/credential_config.h"
#include "orra/orra_client.h"
#include "tunnel/dial.h"
#include "tunnel/dial_error.h"
#include "tunnel/relay_socket.h"
#include "tunnel/tunnel_url.h"

namespace corvish::app {
namespace {

namespace net = boost::asio;
using net::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

constexpr const char* kVersion = kCorvishVersion;
constexpr std::int32_t kTokenExpireTime = 60;
// Threads for the instance service calls and the dials, which block.
constexpr std::size_t kWorkers = 4;
// After a failed accept (out of descriptors, say), before the next.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);

std::string EndpointText(const tcp::endpoint& e) {
  const auto address = e.address();
  return address.is_v6() ? fmt::format("[{}]:{}", address.to_string(), e.port())
                         : fmt::format("{}:{}", address.to_string(), e.port());
}

class Forwarder {
 public:
  Forwarder(local::CredentialConfig cfg, const ForwardSettings& settings)
      : cfg_(std::move(cfg)),
        settings_(settings),
        opener_(http::SocketOpener::FromSystem(stderr)),
        acceptor_(io_),
        signals_(io_, SIGINT, SIGTERM),
        grace_(io_) {}

  [[noreturn]] void Run() {
    error_code ec;
    tcp::endpoint at(net::ip::make_address(settings_.bind), settings_.port);
    acceptor_.open(at.protocol(), ec);
    if (!ec) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor_.bind(at, ec);
    if (!ec) acceptor_.listen(net::socket_base::max_listen_connections, ec);
    if (ec) log::Fatal(fmt::format("listen tcp {}: {}", EndpointText(at), ec.message()));
    std::string where = EndpointText(acceptor_.local_endpoint());
    std::fputs(fmt::format("listening on {}\n", where).c_str(), stdout);
    std::fflush(stdout);

    signals_.async_wait([this](error_code e, int) {
      if (!e) Stop();
    });
    Accept();
    io_.run();
    // Workers may still wait on the service or a dial; nothing of theirs is kept.
    std::fflush(nullptr);
    std::_Exit(0);
  }

 private:
  struct Connection {
    std::uint64_t id = 0;
    std::string peer;
    Clock::time_point opened;
    tcp::socket client;
    std::shared_ptr<tunnel::SocketRelay> relay;  // once the tunnel is open
  };

  void Accept() {
    acceptor_.async_accept([this](error_code ec, tcp::socket client) {
      if (stopping_) return;
      if (ec) {
        log::Error("accept: " + ec.message());
        grace_.expires_after(kAcceptPause);
        grace_.async_wait([this](error_code e) {
          if (!e && !stopping_) Accept();
        });
        return;
      }
      OnAccepted(std::move(client));
      Accept();
    });
  }

  void OnAccepted(tcp::socket client) {
    error_code ec;
    tcp::endpoint peer = client.remote_endpoint(ec);
    std::string peer_text = ec ? "unknown peer" : EndpointText(peer);
    if (live_.size() >= settings_.max_connections) {
      log::Warning(
          fmt::format("connection from {} refused: {} connections are open, the most "
                      "--max-connections allows",
                      peer_text, live_.size()));
      client.close(ec);
      return;
    }
    client.set_option(tcp::no_delay(true), ec);
    auto conn = std::make_shared<Connection>(
        Connection{++last_id_, peer_text, Clock::now(), std::move(client), nullptr});
    live_.emplace(conn->id, conn);
    log::Info(fmt::format("connection from {} opened", conn->peer));
    net::post(workers_, [this, conn] {
      auto session = OpenTunnel();
      net::post(io_, [this, conn, session = std::move(session)]() mutable {
        OnTunnel(conn, std::move(session));
      });
    });
  }

  // On a worker: token, tunnel URL, websocket. The URL is kept for the next connections
  // and looked up again when a dial to it fails.
  Result<tunnel::Session> OpenTunnel() {
    orra::Client client =
        orra::NewClient(cfg_.AccessKeyId, cfg_.AccessKeySecret, cfg_.StsToken, regionId);
    if (auto st = client.Init(); !st) return Fail("Init auth client failed." + st.error().Text());
    auto token = client.GetToken(instanceId, kTokenExpireTime);
    if (!token) return Fail("Get access token failed." + token.error().Text());

    tunnel::DialOptions options;
    options.insecure = insecure;
    options.io = &io_;
    for (bool fresh = false;; fresh = true) {
      bool kept = false;
      auto url = TunnelUrl(client, fresh, &kept);
      if (!url) return Fail(url.error());
      auto session = tunnel::Dial(*url, *token, opener_, options);
      if (session) return std::move(*session);
      if (!kept) return Fail(tunnel::DialErrorMessage(verbose, *url, session.error()));
    }
  }

  Result<std::string> TunnelUrl(orra::Client& client, bool fresh, bool* kept) {
    if (!fresh) {
      std::lock_guard lock(url_mu_);
      *kept = url_.has_value();
      if (url_) return *url_;
    }
    auto web_ide_url = LookUpWebIdeUrl(client, instanceId);
    if (!web_ide_url) return Fail(web_ide_url.error());
    std::string url = tunnel::GetProxyUrl(*web_ide_url);
    if (url.empty()) return Fail("Get proxy url failed.");
    std::lock_guard lock(url_mu_);
    url_ = url;
    return url;
  }

  void OnTunnel(const std::shared_ptr<Connection>& conn, Result<tunnel::Session> session) {
    if (!session) return Finish(*conn, {true, session.error().Text(), 0, 0});
    conn->relay = tunnel::StartSocketRelay(
        std::move(conn->client), std::move(*session), writeTimeout,
        [this, conn](tunnel::SocketRelayEnd end) { Finish(*conn, std::move(end)); });
    if (stopping_) conn->relay->Stop();
  }

  void Finish(const Connection& conn, tunnel::SocketRelayEnd end) {
    std::string line = fmt::format(
        "connection from {} closed after {}: {} bytes up, {} bytes down: {}", conn.peer,
        text::FormatDuration(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - conn.opened)),
        end.up, end.down, end.reason);
    if (end.failed) {
      log::Error(line);
    } else {
      log::Info(line);
    }
    live_.erase(conn.id);
    if (stopping_ && live_.empty()) io_.stop();
  }

  // Every open tunnel gets its close frame; those still being opened get theirs once
  // open. Whatever is not done within the close deadline is left to the exit.
  void Stop() {
    stopping_ = true;
    error_code ec;
    acceptor_.close(ec);
    for (auto& [id, conn] : live_) {
      if (conn->relay) conn->relay->Stop();
    }
    if (live_.empty()) return io_.stop();
    grace_.cancel();
    grace_.expires_after(writeTimeout + std::chrono::seconds(1));
    grace_.async_wait([this](error_code e) {
      if (!e) io_.stop();
    });
  }

  const local::CredentialConfig cfg_;
  const ForwardSettings settings_;
  const http::SocketOpener opener_;
  net::io_context io_{1};
  tcp::acceptor acceptor_;
  net::signal_set signals_;
  net::steady_timer grace_;  // the accept pause, then the stop's deadline
  net::thread_pool workers_{kWorkers};
  // On the I/O thread only.
  std::map<std::uint64_t, std::shared_ptr<Connection>> live_;
  std::uint64_t last_id_ = 0;
  bool stopping_ = false;
  // Shared by the workers.
  std::mutex url_mu_;
  std::optional<std::string> url_;
};

}  // namespace

void RunForward(const ForwardSettings& settings) {
  // Every connection makes its own client; the one made now shows a bad setting at once.
  ServiceAccess access = OpenServiceAccess();
  if (verbose) log::Info(fmt::format("corvish {}", kVersion));
  // A client that goes away mid-write is reported on its connection, not fatal.
  system::IgnoreBrokenPipes();
  Forwarder(std::move(access.cfg), settings).Run();
}

}  // namespace corvish::app
