// The forward session: a listening socket on one I/O thread. An accepted connection is
// checked (whose it is, the limit), then waits for the client's first bytes; only then does
// a thread of its own get the token, the tunnel URL and the websocket (those calls block,
// each within its time limit), so that no connection waits on another's calls. Meanwhile
// the I/O thread keeps what the client sends and sees it leave. The relay then runs on the
// I/O thread, which all tunnels share.
#include <fmt/format.h>

#include <array>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "app/forward.h"
#include "app/options.h"
#include "app/peer_owner.h"
#include "app/service_access.h"
#include "app/suggested_word.h"
#include "common/env.h"
#include "common/logger.h"
#include "common/system.h"
#include "common/text.h"
#include "common/version.h"
#include "http/socket_opener.h"
#include "local/credential_config.h"
#include "orra/instance_lookup.h"
#include "orra/orra_client.h"
#include "tunnel/dial.h"
#include "tunnel/dial_error.h"
#include "tunnel/relay.h"
#include "tunnel/relay_socket.h"
#include "tunnel/tunnel_url.h"

namespace corvish::app {
namespace {

namespace net = boost::asio;
using net::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

constexpr const char* kVersion = kCorvishVersion;
// Each call to the instance service gives up after this unless CORVISH_API_TIMEOUT says
// otherwise: a call that hangs holds its client and a place of --max-connections.
constexpr const char* kDefaultCallTimeout = "30s";
// A client that sends nothing this long after connecting is closed: ssh clients speak
// first, and an idle socket must not hold a place of --max-connections.
constexpr auto kFirstBytesLimit = std::chrono::seconds(10);
// After a failed accept (out of descriptors, say), before the next.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);

std::string EndpointText(const tcp::endpoint& e) {
  const auto address = e.address();
  return address.is_v6() ? fmt::format("[{}]:{}", address.to_string(), e.port())
                         : fmt::format("{}:{}", address.to_string(), e.port());
}

// Why a connection whose other end is `owner`'s is not served; nothing when it is.
std::optional<std::string> WhyRefused(const Result<PeerOwner>& owner) {
  if (!owner) {
    return owner.error().Text() + "; --allow-other-users accepts connections unchecked";
  }
  switch (*owner) {
    case PeerOwner::kNotChecked:
    case PeerOwner::kThisUser:
    case PeerOwner::kReleased:  // nothing will be served: its client has gone
      return std::nullopt;
    case PeerOwner::kOtherUser:
      return "another user holds its other end; --allow-other-users lets other users in";
    case PeerOwner::kNone:
      return "its other end is no socket of this machine; --allow-other-users lets other "
             "machines in";
  }
  return std::nullopt;
}

// The ssh command that reaches the instance through `listening`, to copy: the instance id
// names its host key, the same for every connection, as `ssh ID` through the stanza knows it.
std::string SshCommandLine(const tcp::endpoint& listening, const std::string& instance_id) {
  net::ip::address address = listening.address();
  if (address.is_unspecified()) {
    address = address.is_v6() ? net::ip::address(net::ip::address_v6::loopback())
                              : net::ip::address(net::ip::address_v4::loopback());
  }
  return fmt::format("ssh -p {} root@{} -o HostKeyAlias={}", listening.port(), address.to_string(),
                     SuggestedWord(instance_id));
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
    std::fputs((SshCommandLine(acceptor_.local_endpoint(), instanceId) + "\n").c_str(), stdout);
    std::fflush(stdout);

    WaitForSignal();
    Accept();
    io_.run();
    // Opening threads may still wait on the service or a dial; nothing of theirs is kept.
    std::fflush(nullptr);
    std::_Exit(exit_status_);
  }

 private:
  struct Connection {
    Connection(std::uint64_t id, tcp::socket socket, tcp::endpoint local, tcp::endpoint remote,
               bool peer_here)
        : id(id),
          peer(EndpointText(remote)),
          local(local),
          remote(remote),
          peer_here(peer_here),
          opened(Clock::now()),
          client(std::move(socket)),
          first_bytes(client.get_executor()) {}

    const std::uint64_t id;
    const std::string peer;
    const tcp::endpoint local, remote;
    const bool peer_here;  // the client's socket is one of this machine's: its going shows
    const Clock::time_point opened;
    tcp::socket client;
    net::steady_timer first_bytes;  // the limit for the client's first bytes
    tunnel::EarlyInput early;       // what the client sent before its tunnel was open
    // Shared with the opening thread, which skips the steps left once it is set.
    std::shared_ptr<std::atomic<bool>> abandoned = std::make_shared<std::atomic<bool>>(false);
    bool opening = false;                        // its thread is under way
    bool finished = false;                       // logged, out of live_
    std::shared_ptr<tunnel::SocketRelay> relay;  // once the tunnel is open
  };
  using ConnectionPtr = std::shared_ptr<Connection>;

  // The first signal stops as Stop says; a second one ends the process at once.
  void WaitForSignal() {
    signals_.async_wait([this](error_code e, int) {
      if (e) return;
      if (!stopping_) {
        Stop();
        return WaitForSignal();
      }
      log::Warning(
          fmt::format("a second signal: exiting at once; connections left: {}", live_.size()));
      exit_status_ = 1;
      io_.stop();
    });
  }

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
    error_code local_ec, remote_ec, ec;
    tcp::endpoint local = client.local_endpoint(local_ec);
    tcp::endpoint remote = client.remote_endpoint(remote_ec);
    if (local_ec || remote_ec) {
      log::Warning("connection from an unknown peer refused: " +
                   (local_ec ? local_ec : remote_ec).message());
      client.close(ec);
      return;
    }
    std::string peer_text = EndpointText(remote);
    Result<PeerOwner> owner = OwnerOfPeer(local, remote);
    if (!settings_.allow_other_users) {
      if (auto why = WhyRefused(owner)) {
        log::Warning(fmt::format("connection from {} refused: {}", peer_text, *why));
        client.close(ec);
        return;
      }
    }
    // Openings whose clients left still run their course, a thread each: they count too.
    std::size_t held = live_.size() + abandoned_openings_;
    if (held >= settings_.max_connections) {
      log::Warning(
          fmt::format("connection from {} refused: {} connections are open, the most "
                      "--max-connections allows",
                      peer_text, held));
      client.close(ec);
      return;
    }
    client.set_option(tcp::no_delay(true), ec);
    client.non_blocking(true, ec);
    bool here = owner && (*owner == PeerOwner::kThisUser || *owner == PeerOwner::kOtherUser);
    auto conn = std::make_shared<Connection>(++last_id_, std::move(client), local, remote, here);
    live_.emplace(conn->id, conn);
    log::Info(fmt::format("connection from {} opened", conn->peer));
    if (owner && *owner == PeerOwner::kReleased) return Abandon(conn, "end of input");
    conn->first_bytes.expires_after(kFirstBytesLimit);
    conn->first_bytes.async_wait([this, conn](error_code e) {
      if (e || conn->finished || conn->opening) return;
      Finish(conn,
             {false, fmt::format("nothing sent within {}", text::FormatDuration(kFirstBytesLimit)),
              0, 0});
    });
    WatchClient(conn);
  }

  // Until its tunnel is open, what the client sends is kept (up to one message), and its
  // end of input is seen.
  void WatchClient(const ConnectionPtr& conn) {
    conn->client.async_wait(tcp::socket::wait_read, [this, conn](error_code e) {
      if (conn->finished || conn->relay) return;
      if (e) return Abandon(conn, "waiting for the client: " + e.message());
      ReadEarly(conn);
    });
  }

  void ReadEarly(const ConnectionPtr& conn) {
    std::vector<char>& bytes = conn->early.bytes;
    error_code ec;
    while (!ec && bytes.size() < tunnel::kMessageBytes) {
      std::size_t room = tunnel::kMessageBytes - bytes.size();
      std::size_t n = conn->client.read_some(net::buffer(scratch_.data(), room), ec);
      bytes.insert(bytes.end(), scratch_.data(), scratch_.data() + n);
    }
    if (ec == net::error::eof) {
      conn->early.ended = true;
    } else if (ec == net::error::connection_reset) {
      return Abandon(conn, "reset by the client");
    } else if (ec && ec != net::error::would_block) {
      return Abandon(conn, "reading from client: " + ec.message());
    }
    // Nothing to send, or nobody left to answer: no tunnel.
    if (conn->early.ended && (bytes.empty() || ClientLeft(*conn))) {
      return Abandon(conn, "end of input");
    }
    if (!conn->opening && !bytes.empty()) StartOpening(conn);
    if (conn->finished) return;
    if (!conn->early.ended && bytes.size() < tunnel::kMessageBytes) WatchClient(conn);
  }

  // A client at its end of input may only have shut its sending side, and still read; or
  // it may have gone. The kernel tells which when its socket is one of this machine's.
  static bool ClientLeft(const Connection& conn) {
    if (!conn.peer_here) return false;
    auto owner = OwnerOfPeer(conn.local, conn.remote);
    return owner && (*owner == PeerOwner::kReleased || *owner == PeerOwner::kNone);
  }

  // The client has gone before its tunnel was open: an opening under way is told to stop
  // and keeps its place until its thread is done.
  void Abandon(const ConnectionPtr& conn, std::string reason) {
    if (conn->opening) {
      conn->abandoned->store(true);
      ++abandoned_openings_;
    }
    Finish(conn, {false, std::move(reason), 0, 0});
  }

  void StartOpening(const ConnectionPtr& conn) {
    conn->opening = true;
    conn->first_bytes.cancel();
    try {
      std::thread([this, id = conn->id, abandoned = conn->abandoned] {
        auto session = OpenTunnel(*abandoned);
        net::post(io_, [this, id, session = std::move(session)]() mutable {
          OnTunnel(id, std::move(session));
        });
      }).detach();
    } catch (const std::system_error& e) {
      conn->opening = false;
      Finish(conn, {true, std::string("starting the tunnel's thread: ") + e.what(), 0, 0});
    }
  }

  // On the connection's own thread: token, tunnel URL, websocket. The URL is kept for the
  // next connections and looked up again when a dial to it fails. Once the client has gone,
  // no further step is taken.
  Result<tunnel::Session> OpenTunnel(const std::atomic<bool>& abandoned) {
    orra::Client client =
        orra::NewClient(cfg_.AccessKeyId, cfg_.AccessKeySecret, cfg_.StsToken, regionId);
    if (auto st = client.Init(); !st) return Fail("Init auth client failed." + st.error().Text());
    auto token = client.GetToken(instanceId, orra::kTokenExpireTime);
    if (!token) return Fail("Get access token failed." + token.error().Text());

    tunnel::DialOptions options;
    options.insecure = insecure;
    options.io = &io_;
    for (bool fresh = false;; fresh = true) {
      if (abandoned) return Fail("the client has gone");
      bool kept = false;
      auto url = TunnelUrl(client, fresh, &kept);
      if (!url) return Fail(url.error());
      if (abandoned) return Fail("the client has gone");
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
    auto instance = orra::LookUpInstance(client, instanceId);
    if (!instance) return Fail(instance.error());
    std::string url = tunnel::GetProxyUrl(instance->web_ide_url);
    if (url.empty()) return Fail("Get proxy url failed.");
    std::lock_guard lock(url_mu_);
    url_ = url;
    return url;
  }

  void OnTunnel(std::uint64_t id, Result<tunnel::Session> session) {
    auto it = live_.find(id);
    if (it == live_.end()) {
      // Its client left while it was being opened.
      --abandoned_openings_;
      if (session) Discard(std::move(*session));
      return;
    }
    ConnectionPtr conn = it->second;
    conn->opening = false;
    if (!session) return Finish(conn, {true, session.error().Text(), 0, 0});
    // The relay reads the client from now on.
    error_code ignored;
    conn->client.cancel(ignored);
    conn->relay = tunnel::StartSocketRelay(
        std::move(conn->client), std::move(*session), std::move(conn->early), writeTimeout,
        [this, conn](tunnel::SocketRelayEnd end) { Finish(conn, std::move(end)); });
    if (stopping_) conn->relay->Stop();
  }

  // A session nobody will use ends on the I/O thread, once nothing of it runs.
  static void Discard(tunnel::Session session) {
    auto held = std::make_shared<std::optional<tunnel::Session>>(std::move(session));
    (*held)->AsyncShutdown([held] { held->reset(); });
  }

  void Finish(const ConnectionPtr& conn, tunnel::SocketRelayEnd end) {
    if (conn->finished) return;
    conn->finished = true;
    conn->first_bytes.cancel();
    error_code ignored;
    if (!conn->relay) conn->client.close(ignored);
    std::string line = fmt::format(
        "connection from {} closed after {}: {} bytes up, {} bytes down: {}", conn->peer,
        text::FormatDuration(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - conn->opened)),
        end.up, end.down, end.reason);
    if (end.failed) {
      log::Error(line);
    } else {
      log::Info(line);
    }
    live_.erase(conn->id);
    if (stopping_ && live_.empty()) io_.stop();
  }

  // Every open tunnel gets its close frame; those still being opened get theirs once
  // open; connections that have not asked for one yet are closed. Whatever is not done
  // within the close deadline is left to the exit.
  void Stop() {
    stopping_ = true;
    error_code ec;
    acceptor_.close(ec);
    std::vector<ConnectionPtr> waiting;
    for (auto& [id, conn] : live_) {
      if (conn->relay) {
        conn->relay->Stop();
      } else if (!conn->opening) {
        waiting.push_back(conn);
      }
    }
    for (const ConnectionPtr& conn : waiting) Finish(conn, {false, "stopped", 0, 0});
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
  // On the I/O thread only.
  std::map<std::uint64_t, ConnectionPtr> live_;
  std::size_t abandoned_openings_ = 0;  // threads still opening for clients that left
  std::uint64_t last_id_ = 0;
  bool stopping_ = false;
  int exit_status_ = 0;
  std::array<char, tunnel::kMessageBytes> scratch_;  // what a client sent early, read here first
  // Shared by the opening threads.
  std::mutex url_mu_;
  std::optional<std::string> url_;
};

}  // namespace

void RunForward(const ForwardSettings& settings) {
  // Every call gets a limit, unless the user chose one (0 for none).
  if (env::Get("CORVISH_API_TIMEOUT").empty()) {
    system::SetEnv("CORVISH_API_TIMEOUT", kDefaultCallTimeout);
  }
  // Every connection makes its own client; the one made now shows a bad setting at once.
  ServiceAccess access = OpenServiceAccess();
  if (verbose) log::Info(fmt::format("corvish {}", kVersion));
  // A client that goes away mid-write is reported on its connection, not fatal.
  system::IgnoreBrokenPipes();
  Forwarder(std::move(access.cfg), settings).Run();
}

}  // namespace corvish::app
