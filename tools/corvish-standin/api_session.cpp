/*
 * Serves HTTPS on one accepted socket: after a TLS handshake it reads requests one by one, asks
 * the InstanceService for an answer and delivers it as that answer's Delivery says. Normal and
 * late answers (late ones after waiting kLateBy) are written whole, and the loop goes on while
 * keep-alive holds. kNever holds the connection silently. kTruncated cuts the body short. TCP
 * deadlines bound each phase.
 */
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>

#include "sessions.h"

namespace corvish::standin {
namespace beast = boost::beast;

asio::awaitable<void> ServeApi(tcp::socket socket, asio::ssl::context& tls,
                               InstanceService& service) {
  constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
  beast::ssl_stream<beast::tcp_stream> stream(std::move(socket), tls);
  beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(30));
  auto [hs_ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, kTuple);
  if (hs_ec) co_return;

  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    // A body above 1 MiB (1 << 20 bytes) fails the read, which ends the loop.
    parser.body_limit(1 << 20);
    // Re-armed per request, so an idle keep-alive connection ends 60 seconds after the last
    // response.
    beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(60));
    auto [ec, n] = co_await http::async_read(stream, buffer, parser, kTuple);
    if (ec) break;
    Answer answer = service.Handle(parser.get());
    HttpResponse& res = answer.response;
    if (answer.delivery == Delivery::kNever) {
      // Holds the connection open without a word until the client gives up.
      beast::get_lowest_layer(stream).expires_never();
      asio::steady_timer forever(stream.get_executor(), std::chrono::hours(1));
      co_await forever.async_wait(kTuple);
      co_return;
    }
    if (answer.delivery == Delivery::kLate) {
      asio::steady_timer later(stream.get_executor(), kLateBy);
      co_await later.async_wait(kTuple);
    }
    if (answer.delivery == Delivery::kTruncated) {
      // The head with the full Content-Length, then half the body, then the end of TCP.
      http::response_serializer<http::string_body> sr(res);
      auto [hec, hn] = co_await http::async_write_header(stream, sr, kTuple);
      if (hec) co_return;
      const std::string& body = res.body();
      // Half rounds down, so a 7-byte body sends 3 bytes; the write's result is not checked before
      // the shutdown.
      co_await asio::async_write(stream, asio::buffer(body.data(), body.size() / 2), kTuple);
      beast::error_code ignored;
      beast::get_lowest_layer(stream).socket().shutdown(tcp::socket::shutdown_both, ignored);
      co_return;
    }
    bool keep_alive = res.keep_alive();
    auto [wec, wn] = co_await http::async_write(stream, res, kTuple);
    if (wec || !keep_alive) break;
  }
  // Reached on a read or write error or a non-keep-alive response; the TLS close gets five
  // seconds.
  beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(5));
  co_await stream.async_shutdown(kTuple);
}

}  // namespace corvish::standin
