#pragma once
// A stream layer under the websocket that watches the server's answer to the upgrade
// request. The websocket reads the whole body of a refusal (up to 8 MiB) before it reports
// one, and past that it loses the status; the dial shows only the status and the first
// 1024 bytes of the body. While armed, the layer parses what is read: a 101 answer passes
// on untouched; any other status ends the read as soon as the first 1024 bytes of its body
// (or all of a shorter one) are in, and the refusal is kept here.
#include <array>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/beast/core/buffers_prefix.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "tunnel/internal/read_buffered_stream.h"

namespace corvish::tunnel {

struct Refusal {
  int status = 0;
  std::string reason;
  std::string body;  // the first RefusalTap::kKeptBodyBytes at most
};

template <class Next>
class RefusalTap {
 public:
  using executor_type = typename Next::executor_type;
  using error_code = boost::system::error_code;
  static constexpr bool kTeardownPassesDown = true;
  static constexpr std::size_t kKeptBodyBytes = 1024;
  // As the websocket's own parser; also bounds a chunk header waiting for its end.
  static constexpr std::uint32_t kHeaderLimit = 8 * 1024;

  template <class... Args>
  explicit RefusalTap(Args&&... args) : next_(std::forward<Args>(args)...) {}

  Next& next_layer() { return next_; }
  const Next& next_layer() const { return next_; }
  executor_type get_executor() noexcept { return next_.get_executor(); }

  // Watches the reads from now on, until the answer's status is known.
  void Arm() {
    parser_.emplace();
    parser_->eager(true);
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(boost::none);  // only the kept bytes are stored
    parser_->get().body().data = kept_.data();
    parser_->get().body().size = kept_.size();
    pending_.clear();
    refusal_.reset();
  }
  void Disarm() {
    parser_.reset();
    pending_.clear();
  }
  // The answer, when it was a refusal.
  std::optional<Refusal> TakeRefusal() { return std::exchange(refusal_, std::nullopt); }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    if (!parser_) return next_.async_read_some(buffers, std::forward<Token>(token));
    return boost::asio::async_initiate<Token, void(error_code, std::size_t)>(
        [this](auto handler, const MutableBuffers& buffers) {
          WatchedRead(buffers, std::move(handler));
        },
        token, buffers);
  }
  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return next_.async_write_some(buffers, std::forward<Token>(token));
  }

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
    return next_.write_some(buffers, ec);
  }
  template <class ConstBuffers>
  std::size_t write_some(const ConstBuffers& buffers) {
    return next_.write_some(buffers);
  }

 private:
  enum class Verdict { kPass, kMore, kRefused };

  // A refusal's body is read here, into the caller's buffer, and not handed on: the websocket
  // gets the read's end only, as an error, once the refusal is complete.
  template <class MutableBuffers, class Handler>
  void WatchedRead(const MutableBuffers& buffers, Handler handler) {
    auto executor = boost::asio::get_associated_executor(handler, get_executor());
    next_.async_read_some(
        buffers, boost::asio::bind_executor(executor, [this, buffers, h = std::move(handler)](
                                                          error_code ec, std::size_t n) mutable {
          Verdict verdict = Verdict::kPass;
          if (parser_) verdict = Watch(boost::beast::buffers_prefix(n, buffers), ec);
          if (verdict == Verdict::kMore) return WatchedRead(buffers, std::move(h));
          if (verdict == Verdict::kRefused)
            return std::move(h)(boost::asio::error::connection_aborted, 0);
          std::move(h)(ec, n);
        }));
  }

  // Feeds what a read brought (and how it ended) to the parser. Until the status is known,
  // and for a 101 answer or one the parser cannot read (which disarm the tap), the bytes go
  // on to the websocket; a refusal's are kept here until its body is in.
  template <class ConstBuffers>
  Verdict Watch(const ConstBuffers& bytes, error_code read_error) {
    namespace http = boost::beast::http;
    std::size_t n = boost::asio::buffer_size(bytes);
    pending_.commit(boost::asio::buffer_copy(pending_.prepare(n), bytes));
    error_code ec;
    while (pending_.size() > 0 && !parser_->is_done()) {
      std::size_t used = parser_->put(pending_.data(), ec);
      pending_.consume(used);
      if (ec || used == 0) break;
    }
    if (ec == http::error::need_more) ec = {};
    const bool full = ec == http::error::need_buffer;
    if (ec && !full) return Pass();
    if (!parser_->is_header_done()) {
      return read_error || pending_.size() > kHeaderLimit ? Pass() : Verdict::kPass;
    }
    const auto& answer = parser_->get();
    if (answer.result_int() == 101) return Pass();
    if (read_error && !parser_->is_done()) parser_->put_eof(ec);  // a body that ends at EOF
    if (!parser_->is_done() && !full && !read_error && pending_.size() <= kHeaderLimit) {
      return Verdict::kMore;
    }
    std::size_t kept = kept_.size() - answer.body().size;
    refusal_ = Refusal{static_cast<int>(answer.result_int()), std::string(answer.reason()),
                       std::string(kept_.data(), kept)};
    Disarm();
    return Verdict::kRefused;
  }

  Verdict Pass() {
    Disarm();
    return Verdict::kPass;
  }

  Next next_;
  std::optional<boost::beast::http::response_parser<boost::beast::http::buffer_body>> parser_;
  boost::beast::flat_buffer pending_;  // read, not yet taken by the parser
  std::array<char, kKeptBodyBytes> kept_{};
  std::optional<Refusal> refusal_;
};

}  // namespace corvish::tunnel
