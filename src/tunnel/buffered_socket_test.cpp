#include "tunnel/internal/buffered_socket.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <optional>
#include <string>

namespace corvish::tunnel {
namespace {

namespace net = boost::asio;
using boost::system::error_code;
using net::ip::tcp;

std::string Pattern(char first, std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(first + i % 23);
  return s;
}

// A connected pair on loopback: `writer` under test, `reader` the peer.
struct Pair {
  net::io_context io{1};
  BufferedSocket<boost::beast::tcp_stream> writer{io.get_executor()};
  tcp::socket reader{io};

  Pair() {
    tcp::acceptor acceptor(io, {net::ip::address_v4::loopback(), 0});
    writer.next_layer().socket().connect(acceptor.local_endpoint());
    acceptor.accept(reader);
  }
};

// Writes kept while gathering, and one written while they are still on their way (as
// TLS's own reply would be), reach the peer whole and in order, and the gathered send
// reports only once all of it has left.
TEST(BufferedSocket, GatheredWritesLeaveInOrderEvenWhenTheSocketIsFull) {
  Pair p;
  // Small buffers, so that the gathered send cannot leave at once and waits.
  p.writer.next_layer().socket().set_option(net::socket_base::send_buffer_size(64 * 1024));
  p.reader.set_option(net::socket_base::receive_buffer_size(64 * 1024));

  const std::string a = Pattern('a', 1024 * 1024), b = Pattern('B', 16 * 1024 + 5),
                    late = Pattern('0', 3000);
  p.writer.Gather();
  std::size_t took = 0;
  auto count = [&](error_code ec, std::size_t n) {
    EXPECT_FALSE(ec);
    took += n;
  };
  p.writer.async_write_some(net::buffer(a), count);
  p.writer.async_write_some(net::buffer(b), count);
  std::optional<error_code> sent;
  p.writer.SendGathered([&](error_code ec) { sent = ec; });
  p.writer.async_write_some(net::buffer(late), count);
  p.io.poll();
  EXPECT_EQ(took, a.size() + b.size() + late.size());  // taken at once, not waited for
  EXPECT_FALSE(sent.has_value());                      // the peer has not read yet

  std::string got(a.size() + b.size() + late.size(), '\0');
  net::async_read(p.reader, net::buffer(got), [](error_code ec, std::size_t) { EXPECT_FALSE(ec); });
  p.io.run();
  ASSERT_TRUE(sent.has_value());
  EXPECT_FALSE(*sent);
  EXPECT_TRUE(got == a + b + late);

  // Gathering is over: a write goes straight out again.
  p.writer.async_write_some(net::buffer(late), count);
  std::string again(late.size(), '\0');
  net::read(p.reader, net::buffer(again));
  EXPECT_EQ(again, late);
}

TEST(BufferedSocket, GatheredSendToAClosedPeerReportsTheFailure) {
  Pair p;
  p.reader.set_option(net::socket_base::linger(true, 0));
  p.reader.close();  // reset: the writes cannot all leave
  const std::string a = Pattern('a', 4 * 1024 * 1024);
  // The reset may reach the writer only after a first send went through.
  std::optional<error_code> sent;
  for (int i = 0; i < 4 && !(sent && *sent); ++i) {
    sent.reset();
    p.writer.Gather();
    p.writer.async_write_some(net::buffer(a), [](error_code, std::size_t) {});
    p.writer.SendGathered([&](error_code ec) { sent = ec; });
    p.io.run();
    p.io.restart();
  }
  ASSERT_TRUE(sent.has_value());
  EXPECT_TRUE(*sent);
}

}  // namespace
}  // namespace corvish::tunnel
