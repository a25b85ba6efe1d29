#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/core/buffered_read_stream.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <iostream>
#include <optional>
#include <vector>

#include "sessions.h"
#include "tunnel/internal/buffered_socket.h"
#include "tunnel/internal/read_buffered_stream.h"

namespace corvish::standin {
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view kTunnelPath = "/proxy/localhost/22";
constexpr size_t kChunk = 64 * 1024;
constexpr size_t kMaxMessage = 16 * 1024 * 1024;

// Read buffers on the gateway's path (see ReadBuffered): below TLS, and above it because the
// websocket reads each frame header into a buffer of its own of 1536 bytes and the rest of
// the frame apart, two reads per 4 KiB frame.
using corvish::tunnel::ReadBuffered;

// A TLS record the socket takes at once completes through the session's loop rather than
// through another poll of the kernel; the rest is written the usual way.
using BufferedTcp = corvish::tunnel::BufferedSocket<beast::tcp_stream>;
using TlsStream = beast::ssl_stream<BufferedTcp>;
using BufferedTls = ReadBuffered<TlsStream>;

using WsStream = websocket::stream<BufferedTls>;

HttpResponse TextResponse(http::status status, std::string body) {
  HttpResponse res{status, 11};
  res.set(http::field::server, "corvish-standin");
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.keep_alive(false);
  res.body() = std::move(body);
  res.prepare_payload();
  return res;
}

std::optional<std::string> CookieValue(const HttpRequest& req, std::string_view name) {
  for (const auto& field : req) {
    if (field.name() != http::field::cookie) continue;
    std::string_view rest = field.value();
    while (!rest.empty()) {
      auto semi = rest.find(';');
      std::string_view item = rest.substr(0, semi);
      rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
      while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
      auto eq = item.find('=');
      if (eq != std::string_view::npos && item.substr(0, eq) == name) {
        return std::string(item.substr(eq + 1));
      }
    }
  }
  return std::nullopt;
}

// Why the handshake is refused, or nullopt to go on.
std::optional<HttpResponse> CheckHandshake(const HttpRequest& req, InstanceService& service,
                                           const GatewaySettings& settings) {
  if (settings.reject_handshake && settings.echo_cookie) {
    std::string cookie(req[http::field::cookie]);
    return TextResponse(http::status::forbidden, "tunnel refused for Cookie: " + cookie + "\n");
  }
  if (settings.reject_handshake) {
    return TextResponse(http::status::forbidden,
                        "{\"Code\":\"Forbidden\",\"Message\":\"tunnel refused by the gateway\"}");
  }
  if (!websocket::is_upgrade(req)) {
    return TextResponse(http::status::upgrade_required, "this gateway only serves websockets\n");
  }
  std::string_view target = req.target();
  auto q = target.find('?');
  if (target.substr(0, q) != kTunnelPath) {
    return TextResponse(http::status::not_found, "no tunnel at this path\n");
  }
  std::string instance_param = "instance=" + service.settings().instance_id;
  if (q != std::string_view::npos && target.substr(q + 1) != instance_param) {
    return TextResponse(http::status::not_found, "unknown instance\n");
  }
  auto token = CookieValue(req, "i_token");
  if (!token || !service.TokenValid(*token)) {
    return TextResponse(http::status::unauthorized, "missing, unknown or expired i_token\n");
  }
  return std::nullopt;
}

// Whole messages, so that one write to the target carries a whole client read (up to
// 32 KiB) rather than one 4 KiB frame: the gateway must not be the bottleneck.
asio::awaitable<void> WebsocketToTarget(WsStream& ws, tcp::socket& target) {
  beast::flat_buffer buf;
  for (;;) {
    auto [ec, n] = co_await ws.async_read(buf, kTuple);
    // Only a whole closing handshake (the client's frame, our answer, the TLS goodbyes)
    // ends a read this way: tests count these lines to see a client close cleanly. When
    // both sides close at once, our own close (below) may read the client's frame instead.
    if (ec == websocket::error::closed) {
      std::cerr << "gateway got close " << ws.reason().code << std::endl;
    }
    if (ec) break;
    if (ws.got_text()) {
      co_await ws.async_close(websocket::close_code::bad_payload, kTuple);
      break;
    }
    auto [wec, wn] = co_await asio::async_write(target, buf.data(), kTuple);
    if (wec) break;
    buf.consume(buf.size());
  }
  beast::error_code ignored;
  target.shutdown(tcp::socket::shutdown_send, ignored);
}

// The gateway's own end of a tunnel at a fault: the drop, going-away and text faults.
asio::awaitable<void> Fault(WsStream& ws, Scenario fault) {
  switch (fault) {
    case Scenario::kDrop: {
      // No close frame, no TLS close_notify: the connection just ends.
      beast::error_code ignored;
      auto& socket = beast::get_lowest_layer(ws).socket();
      socket.shutdown(tcp::socket::shutdown_both, ignored);
      socket.close(ignored);
      break;
    }
    case Scenario::kGoingAway:
      co_await ws.async_close(websocket::close_code::going_away, kTuple);
      break;
    case Scenario::kText:
      ws.text(true);
      co_await ws.async_write(asio::buffer(std::string_view("a text message")), kTuple);
      break;
    default:
      break;
  }
}

asio::awaitable<void> TargetToWebsocket(WsStream& ws, tcp::socket& target,
                                        const GatewaySettings& settings) {
  // The stalls never get here.
  const bool faulty = settings.fault != Scenario::kNormal;
  std::vector<char> buf(kChunk);
  std::size_t sent = 0;
  for (;;) {
    if (faulty && sent >= settings.fault_after) {
      std::cerr << "gateway fault after " << sent << " bytes" << std::endl;
      co_await Fault(ws, settings.fault);
      co_return;
    }
    std::size_t want = faulty ? std::min(kChunk, settings.fault_after - sent) : kChunk;
    auto [ec, n] = co_await target.async_read_some(asio::buffer(buf.data(), want), kTuple);
    if (ec) break;
    auto [wec, wn] = co_await ws.async_write(asio::buffer(buf.data(), n), kTuple);
    if (wec) co_return;
    sent += n;
  }
  if (ws.is_open()) {
    // Done without an error only once the client's close frame came back and the TLS
    // goodbyes went through: the same clean end as the one the read loop logs.
    auto [ec] = co_await ws.async_close(websocket::close_code::normal, kTuple);
    if (!ec) std::cerr << "gateway got close " << ws.reason().code << std::endl;
  }
}

// Stops reading and sends pings (unmasked 125-byte ping frames, written straight to the
// TLS stream while nothing else writes) until the client no longer reads: its pongs then
// fill its own send buffer, so not even a close frame can leave it.
asio::awaitable<void> StallWithPings(WsStream& ws) {
  std::string frame = "\x89\x7d" + std::string(125, 'p');
  std::string batch;
  for (int i = 0; i < 256; ++i) batch += frame;
  std::cerr << "gateway stalls, sending pings" << std::endl;
  for (;;) {
    auto [ec, n] = co_await asio::async_write(ws.next_layer(), asio::buffer(batch), kTuple);
    if (ec) co_return;
  }
}

}  // namespace

asio::awaitable<void> ServeGateway(tcp::socket socket, asio::ssl::context& tls,
                                   InstanceService& service, GatewaySettings settings) {
  auto executor = socket.get_executor();
  TlsStream stream(std::move(socket), tls);
  beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(30));
  auto [hs_ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, kTuple);
  if (hs_ec) co_return;

  beast::flat_buffer buffer;
  HttpRequest req;
  auto [rec, rn] = co_await http::async_read(stream, buffer, req, kTuple);
  if (rec) co_return;

  std::optional<HttpResponse> refusal = CheckHandshake(req, service, settings);
  tcp::socket target(executor);
  if (!refusal) {
    auto [cec] = co_await target.async_connect(settings.target, kTuple);
    if (cec) {
      refusal = TextResponse(http::status::bad_gateway, "the instance does not answer\n");
    }
  }
  if (refusal) {
    std::cerr << "gateway " << req.target() << " -> " << refusal->result_int() << std::endl;
    co_await http::async_write(stream, *refusal, kTuple);
    co_await stream.async_shutdown(kTuple);
    co_return;
  }
  target.set_option(tcp::no_delay(true));

  WsStream ws(std::move(stream));
  beast::get_lowest_layer(ws).expires_never();
  // No idle timeout: it re-arms a timer for every frame read, a third of the gateway's
  // work on an upload. The handshakes keep theirs.
  ws.set_option(websocket::stream_base::timeout{std::chrono::seconds(30),
                                                websocket::stream_base::none(), false});
  ws.set_option(websocket::stream_base::decorator(
      [](websocket::response_type& res) { res.set(http::field::server, "corvish-standin"); }));
  ws.binary(true);
  ws.auto_fragment(false);
  ws.read_message_max(kMaxMessage);
  auto [aec] = co_await ws.async_accept(req, kTuple);
  if (aec) co_return;
  std::cerr << "gateway " << req.target() << " -> tunnel open" << std::endl;
  if (settings.fault == Scenario::kStall) {
    // Keeps the connection without reading or writing until the stand-in is stopped.
    std::cerr << "gateway stalls" << std::endl;
    asio::steady_timer forever(executor, std::chrono::hours(1));
    co_await forever.async_wait(kTuple);
    co_return;
  }
  if (settings.fault == Scenario::kStallPings) {
    co_await StallWithPings(ws);
    co_return;
  }
  co_await (WebsocketToTarget(ws, target) && TargetToWebsocket(ws, target, settings));
  std::cerr << "gateway tunnel closed" << std::endl;
}

}  // namespace corvish::standin
