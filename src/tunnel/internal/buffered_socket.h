#pragma once
// What TLS reads from and writes to: the socket through a read buffer (ReadBuffered), and
// writes that go straight to the socket when it takes them at once, completing through the
// executor. TLS writes a record at a time, and the io_context would otherwise poll the
// kernel between the records of every message. What the socket does not take at once (or
// refuses) goes the usual way, which waits and reports as before.
//
// The layer above TLS may also have the records of one write gathered (Gather) and sent
// together (SendGathered): one send per message instead of one per 16 KiB record, and the
// peer woken once.
#include <array>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "http/native_socket.h"
#include "tunnel/internal/read_buffered_stream.h"

namespace corvish::tunnel {

// One send of a buffer sequence's first eight non-empty buffers that never waits, as
// http::SendNow: the bytes the socket took at once, or -1 when it took none.
template <class ConstBuffers>
std::ptrdiff_t SendNow(http::NativeSocket socket, const ConstBuffers& buffers) {
  std::array<std::span<const char>, 8> pieces{};
  std::size_t count = 0;
  for (auto it = boost::asio::buffer_sequence_begin(buffers);
       it != boost::asio::buffer_sequence_end(buffers) && count < pieces.size(); ++it) {
    boost::asio::const_buffer b(*it);
    if (b.size() > 0) pieces[count++] = {static_cast<const char*>(b.data()), b.size()};
  }
  return http::SendNow(socket, std::span(pieces.data(), count));
}

// Appends the bytes of a buffer sequence to `into`; answers how many.
template <class ConstBuffers>
std::size_t AppendBuffers(std::vector<char>& into, const ConstBuffers& buffers) {
  std::size_t n = 0;
  for (auto it = boost::asio::buffer_sequence_begin(buffers);
       it != boost::asio::buffer_sequence_end(buffers); ++it) {
    boost::asio::const_buffer b(*it);
    const char* p = static_cast<const char*>(b.data());
    into.insert(into.end(), p, p + b.size());
    n += b.size();
  }
  return n;
}

// Tells a stream's rate policy of a write that went past the stream. Most policies need
// not know; one that watches writes overloads this for itself.
template <class RatePolicy>
void NoteDirectWrite(RatePolicy&) {}

// Tcp is a beast::basic_stream.
template <class Tcp>
class BufferedSocket : public ReadBuffered<Tcp> {
 public:
  using ReadBuffered<Tcp>::ReadBuffered;
  // What TLS asks of the stream below it.
  using lowest_layer_type = typename Tcp::socket_type;
  lowest_layer_type& lowest_layer() noexcept { return this->next_layer().socket(); }
  const lowest_layer_type& lowest_layer() const noexcept { return this->next_layer().socket(); }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    using boost::system::error_code;
    std::ptrdiff_t n = -1;
    if (gathering_ || sending_kept_) {
      // Kept, in order behind what is on its way.
      n = static_cast<std::ptrdiff_t>(AppendBuffers(sending_kept_ ? later_ : kept_, buffers));
    } else {
      auto& socket = this->next_layer().socket();
      n = socket.is_open() ? SendNow(socket.native_handle(), buffers) : -1;
      if (n <= 0) return this->next_layer().async_write_some(buffers, std::forward<Token>(token));
      NoteDirectWrite(this->next_layer().rate_policy());
    }
    return boost::asio::async_initiate<Token, void(error_code, std::size_t)>(
        [this, n](auto handler) {
          boost::asio::post(this->get_executor(),
                            boost::beast::bind_front_handler(std::move(handler), error_code(),
                                                             static_cast<std::size_t>(n)));
        },
        token);
  }

  // From now on writes are kept, not sent, until SendGathered.
  void Gather() { gathering_ = true; }

  // Sends what was kept; `done(error_code)` runs through the executor once all of it is on
  // the socket, including what is written meanwhile (TLS's own replies), or a send failed.
  template <class Handler>
  void SendGathered(Handler&& done) {
    gathering_ = false;
    SendKept(std::forward<Handler>(done));
  }

 private:
  template <class Handler>
  void SendKept(Handler&& done) {
    using boost::system::error_code;
    if (kept_.empty()) {
      return boost::asio::post(
          this->get_executor(),
          boost::beast::bind_front_handler(std::forward<Handler>(done), error_code()));
    }
    sending_kept_ = true;
    auto& socket = this->next_layer().socket();
    std::ptrdiff_t sent =
        socket.is_open() ? SendNow(socket.native_handle(), boost::asio::buffer(kept_)) : -1;
    std::size_t n = sent > 0 ? static_cast<std::size_t>(sent) : 0;
    if (n > 0) NoteDirectWrite(this->next_layer().rate_policy());
    auto next = [this, done = std::forward<Handler>(done)](error_code ec, std::size_t) mutable {
      sending_kept_ = false;
      // What came meanwhile is rare and small (TLS's own replies): copied, so that the large
      // buffer stays the one that gathers. After a failure nothing more is sent.
      kept_.clear();
      if (!ec) kept_.insert(kept_.end(), later_.begin(), later_.end());
      later_.clear();
      if (ec) return std::move(done)(ec);
      SendKept(std::move(done));
    };
    if (n == kept_.size()) {
      return boost::asio::post(this->get_executor(),
                               boost::beast::bind_front_handler(std::move(next), error_code(), n));
    }
    boost::asio::async_write(this->next_layer(),
                             boost::asio::buffer(kept_.data() + n, kept_.size() - n),
                             std::move(next));
  }

  bool gathering_ = false;
  bool sending_kept_ = false;  // `kept_` is on its way to the socket
  std::vector<char> kept_;     // written while gathering
  std::vector<char> later_;    // written while `kept_` is on its way
};

// The stream above TLS gathers through this when TLS runs on a BufferedSocket.
template <class Stream>
concept GathersBelow = requires(Stream& s) {
  s.next_layer().Gather();
};

}  // namespace corvish::tunnel
