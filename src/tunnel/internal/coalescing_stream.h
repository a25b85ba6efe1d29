#pragma once
// A stream layer between the websocket and TLS that gathers what the websocket writes and
// hands it on in one write. Held while a data message is framed, it turns the message's
// 4096-byte frames into one TLS write: two or three records for 32 KiB instead of eight, and
// on a BufferedSocket (see there) one send for all of them.
//
// Blocking writes complete as soon as their bytes are taken, so the websocket's blocking
// write frames a whole message into the buffer without waiting on anything. Release tells
// the holder of the message where it ends in the stream of bytes, and the progress callback
// how far that stream is on the socket. Asynchronous writes (the websocket's pongs and close
// frames, the handshake) complete once their bytes are on the socket, as they would without
// the layer. Everything runs on the stream's one I/O thread.
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <boost/system/system_error.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "tunnel/internal/buffered_socket.h"

namespace corvish::tunnel {

template <class Next>
class CoalescingStream {
 public:
  using executor_type = typename Next::executor_type;
  using error_code = boost::system::error_code;
  static constexpr std::size_t kInitialBytes = 64 * 1024;  // two messages and their frames
  static constexpr std::chrono::seconds kTeardownLimit{5};
  static constexpr std::size_t kMaxWriteBytes = 64 * 1024;  // to the next layer at once

  template <class... Args>
  explicit CoalescingStream(Args&&... args) : next_(std::forward<Args>(args)...) {
    pending_.reserve(kInitialBytes);
    sending_.reserve(kInitialBytes);
  }

  Next& next_layer() { return next_; }
  const Next& next_layer() const { return next_; }
  executor_type get_executor() noexcept { return next_.get_executor(); }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return next_.async_read_some(buffers, std::forward<Token>(token));
  }

  // The blocking calls: reading is never done this way; writing only takes the bytes.
  template <class MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers, error_code& ec) {
    return next_.read_some(buffers, ec);
  }
  template <class MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers) {
    return next_.read_some(buffers);
  }
  template <class ConstBuffers>
  std::size_t write_some(const ConstBuffers& buffers, error_code& ec) {
    ec = error_;
    if (ec) return 0;
    std::size_t n = Append(buffers);
    Flush();
    return n;
  }
  template <class ConstBuffers>
  std::size_t write_some(const ConstBuffers& buffers) {
    error_code ec;
    std::size_t n = write_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(error_code, std::size_t)>(
        [this](auto handler, const ConstBuffers& buffers) {
          error_code ec = error_;
          std::size_t n = 0;
          if (!ec) {
            n = Append(buffers);
            Flush();
          }
          if (!ec && written_ < appended_) {
            // Done once on the socket, as a direct write would be: a peer that stops
            // reading stops the websocket's own replies (and its reading) too.
            blocked_until_ = appended_;
            blocked_ = [h = std::move(handler), n](error_code e) mutable {
              std::move(h)(e, e ? 0 : n);
            };
            return;
          }
          boost::asio::post(get_executor(),
                            boost::beast::bind_front_handler(std::move(handler), ec, n));
        },
        token, buffers);
  }

  // Keeps what is written from now on until Release.
  void Hold() { held_ = true; }

  // Writes out what was held; answers the position in the byte stream where it ends.
  std::uint64_t Release() {
    held_ = false;
    Flush();
    Notify();
    return appended_;
  }

  // Called after every write to the next layer with the bytes written so far, and the
  // error that ended writing (nothing more is written after one).
  void OnProgress(std::move_only_function<void(std::uint64_t, error_code)> progress) {
    progress_ = std::move(progress);
  }

  // A write to the next layer is under way.
  bool Writing() const { return writing_; }

  // Runs `next` once nothing is held or being written (the websocket's teardown).
  void WhenIdle(std::move_only_function<void()> next) {
    idle_ = std::move(next);
    Notify();
  }

 private:
  template <class ConstBuffers>
  std::size_t Append(const ConstBuffers& buffers) {
    std::size_t n = AppendBuffers(pending_, buffers);
    appended_ += n;
    return n;
  }

  void Flush() {
    if (held_ || writing_ || pending_.empty()) return;
    if (pending_.size() <= kMaxWriteBytes) {
      std::swap(pending_, sending_);
    } else {
      // Many messages at once: a part at a time, so that no layer below keeps a copy of them
      // all.
      sending_.assign(pending_.begin(), pending_.begin() + kMaxWriteBytes);
      pending_.erase(pending_.begin(), pending_.begin() + kMaxWriteBytes);
    }
    writing_ = true;
    // TLS's records of this write leave in one send.
    if constexpr (GathersBelow<Next>) next_.next_layer().Gather();
    boost::asio::async_write(next_, boost::asio::buffer(sending_),
                             [this](error_code ec, std::size_t) {
                               if constexpr (GathersBelow<Next>) {
                                 next_.next_layer().SendGathered(
                                     [this, ec](error_code sent) { OnWritten(ec ? ec : sent); });
                               } else {
                                 OnWritten(ec);
                               }
                             });
  }

  void OnWritten(error_code ec) {
    writing_ = false;
    written_ += sending_.size();
    sending_.clear();
    if (ec) {
      error_ = ec;
      pending_.clear();  // never to be written
    }
    if (progress_) progress_(written_, error_);
    Flush();
    if (blocked_ && (error_ || written_ >= blocked_until_)) {
      boost::asio::post(get_executor(),
                        [done = std::exchange(blocked_, {}), ec = error_]() mutable { done(ec); });
    }
    Notify();
  }

  void Notify() {
    if (idle_ && (error_ || (!held_ && !writing_ && pending_.empty()))) std::exchange(idle_, {})();
  }

  Next next_;
  std::vector<char> pending_, sending_;
  bool held_ = false, writing_ = false;
  error_code error_;  // the first failed write; every later write fails with it
  std::uint64_t appended_ = 0, written_ = 0, blocked_until_ = 0;
  std::move_only_function<void(std::uint64_t, error_code)> progress_;
  std::move_only_function<void()> idle_;
  std::move_only_function<void(error_code)> blocked_;
};

// The websocket closes the layer below once its close handshake is done, or once the peer
// broke the protocol; anything still gathered goes out first.
template <class Next>
void teardown(boost::beast::role_type role, CoalescingStream<Next>& stream,
              boost::system::error_code& ec) {
  using boost::beast::websocket::teardown;
  teardown(role, stream.next_layer(), ec);
}

// The connection ends either way. What ended it (a close frame, a protocol error) is what
// the websocket reports, not how the TLS and TCP goodbyes went, and a peer that never says
// goodbye is not waited for beyond kTeardownLimit.
template <class Next, class Handler>
void async_teardown(boost::beast::role_type role, CoalescingStream<Next>& stream,
                    Handler&& handler) {
  boost::beast::get_lowest_layer(stream).expires_after(CoalescingStream<Next>::kTeardownLimit);
  stream.WhenIdle([role, &stream, h = std::forward<Handler>(handler)]() mutable {
    using boost::beast::websocket::async_teardown;
    auto executor = boost::asio::get_associated_executor(h, stream.get_executor());
    async_teardown(
        role, stream.next_layer(),
        boost::asio::bind_executor(executor, [h = std::move(h)](boost::system::error_code) mutable {
          std::move(h)(boost::system::error_code());
        }));
  });
}

}  // namespace corvish::tunnel
