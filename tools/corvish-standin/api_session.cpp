#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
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
    parser.body_limit(1 << 20);
    beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(60));
    auto [ec, n] = co_await http::async_read(stream, buffer, parser, kTuple);
    if (ec) break;
    HttpResponse res = service.Handle(parser.get());
    bool keep_alive = res.keep_alive();
    auto [wec, wn] = co_await http::async_write(stream, res, kTuple);
    if (wec || !keep_alive) break;
  }
  beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(5));
  co_await stream.async_shutdown(kTuple);
}

}  // namespace corvish::standin
