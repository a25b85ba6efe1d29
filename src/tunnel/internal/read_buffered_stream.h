#pragma once
// A stream with a read buffer: reads come from memory while it holds bytes, and it refills
// with one large read. Below TLS it turns TLS's reads of a record (16 KiB) at a time, one
// system call each, into one call for whatever has arrived.
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/buffered_read_stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <cstddef>
#include <utility>

namespace corvish::tunnel {

template <class Next>
class ReadBuffered : public boost::beast::buffered_read_stream<Next, boost::beast::flat_buffer> {
  using Base = boost::beast::buffered_read_stream<Next, boost::beast::flat_buffer>;

 public:
  static constexpr std::size_t kReadAhead = 256 * 1024;
  // Closing the websocket closes the layers below; what is still buffered is of no use then.
  static constexpr bool kTeardownPassesDown = true;

  template <class... Args>
  explicit ReadBuffered(Args&&... args) : Base(std::forward<Args>(args)...) {
    this->capacity(kReadAhead);
    this->buffer().reserve(kReadAhead);  // reads ask for the room the buffer already has
  }

  // TLS reads nothing to have its completion run later; that must not wait for bytes.
  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    using boost::system::error_code;
    if (boost::asio::buffer_size(buffers) == 0) {
      return boost::asio::async_initiate<Token, void(error_code, std::size_t)>(
          [this](auto handler) {
            boost::asio::post(this->get_executor(), boost::beast::bind_front_handler(
                                                        std::move(handler), error_code(), 0));
          },
          token);
    }
    return Base::async_read_some(buffers, std::forward<Token>(token));
  }
};

// Every layer that says so (ReadBuffered, what derives from it, RefusalTap) tears down the
// layer below it. Constrained so that it is preferred to the websocket's catch-all for
// unknown streams.
template <class Stream>
concept TeardownPassesDown = Stream::kTeardownPassesDown;

template <TeardownPassesDown Stream>
void teardown(boost::beast::role_type role, Stream& stream, boost::system::error_code& ec) {
  using boost::beast::websocket::teardown;
  teardown(role, stream.next_layer(), ec);
}
template <TeardownPassesDown Stream, class Handler>
void async_teardown(boost::beast::role_type role, Stream& stream, Handler&& handler) {
  using boost::beast::websocket::async_teardown;
  async_teardown(role, stream.next_layer(), std::forward<Handler>(handler));
}

}  // namespace corvish::tunnel
