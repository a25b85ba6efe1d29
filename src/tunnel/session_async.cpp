// A session on an io_context shared with other sessions, as forward runs it: no thread of its
// own, nothing read ahead; every call is made on that io_context's thread, and every `done`
// runs there later.
#include "tunnel/internal/session_stream.h"

namespace corvish::tunnel {

void Session::Impl::AsyncSend(std::span<const char> message,
                              std::move_only_function<void(Status)> done) {
  {
    std::lock_guard lock(send_mu_);
    ++sends_queued_;
  }
  send_handlers_.push_back(std::move(done));
  StartWrite(message);
}

namespace internal {

template <bool kTls>
void SessionStream<kTls>::AsyncReadSome(std::span<char> buffer,
                                        std::move_only_function<void(Result<ReadPiece>)> done) {
  ++ops_under_way_;
  ws_.async_read_some(net::buffer(buffer.data(), buffer.size()),
                      [this, done = std::move(done)](error_code ec, std::size_t n) mutable {
                        --ops_under_way_;
                        if (ec) return done(std::unexpected(ReadEnd(ec)));
                        done(ReadPiece{n, ws_.got_text(), ws_.is_message_done()});
                      });
}

// Unlike Close, the process goes on: the server gets its answer and the TLS goodbye
// before the connection ends, so it sees a clean close rather than a reset.
template <bool kTls>
void SessionStream<kTls>::AsyncClose(std::chrono::nanoseconds timeout,
                                     std::move_only_function<void(Status)> done) {
  struct Pending {
    explicit Pending(net::io_context& io) : io(io), timer(io) {}
    void Finish(Status result) {
      if (finished) return;
      finished = true;
      timer.cancel();
      net::post(io, [done = std::move(done), result]() mutable { done(result); });
    }
    net::io_context& io;
    net::steady_timer timer;
    bool frame_out = false;  // writes went out after the close began
    bool finished = false;
    std::move_only_function<void(Status)> done;
  };
  auto pending = std::make_shared<Pending>(io);
  pending->done = std::move(done);
  if (!ws_.is_open()) return pending->Finish(Fail(Error(std::make_shared<CloseSentError>())));
  close_started_ = true;
  pending->timer.expires_after(timeout);
  pending->timer.async_wait([pending](error_code ec) {
    if (ec) return;
    // Once our frame is out, an answer that does not come is the server's matter.
    pending->Finish(pending->frame_out ? Status() : Status(Fail("i/o timeout")));
  });
  beast::get_lowest_layer(ws_).rate_policy().on_write = [this, pending] {
    if (!ws_.is_open()) pending->frame_out = true;
  };
  ++ops_under_way_;
  ws_.async_close(websocket::close_code::normal, [this, pending](error_code ec) {
    --ops_under_way_;
    // After the frame, a failure can only be the answer's or the goodbyes'.
    bool sent = !ec || pending->frame_out;
    pending->Finish(sent ? Status() : Status(Fail(WriteError(ec, ws_.is_open()))));
  });
}

template <bool kTls>
void SessionStream<kTls>::AsyncShutdown(std::move_only_function<void()> done) {
  beast::get_lowest_layer(ws_).close();
  WhenIdle(std::move(done));
}

template <bool kTls>
void SessionStream<kTls>::WhenIdle(std::move_only_function<void()> done) {
  bool idle = ops_under_way_ == 0 && !coalescing().Writing();
  net::post(io, [this, idle, done = std::move(done)]() mutable {
    if (idle) return done();
    WhenIdle(std::move(done));
  });
}

template void SessionStream<true>::AsyncReadSome(std::span<char>,
                                                 std::move_only_function<void(Result<ReadPiece>)>);
template void SessionStream<false>::AsyncReadSome(std::span<char>,
                                                  std::move_only_function<void(Result<ReadPiece>)>);
template void SessionStream<true>::AsyncClose(std::chrono::nanoseconds,
                                              std::move_only_function<void(Status)>);
template void SessionStream<false>::AsyncClose(std::chrono::nanoseconds,
                                               std::move_only_function<void(Status)>);
template void SessionStream<true>::AsyncShutdown(std::move_only_function<void()>);
template void SessionStream<false>::AsyncShutdown(std::move_only_function<void()>);

}  // namespace internal

void Session::AsyncSend(std::span<const char> message, std::move_only_function<void(Status)> done) {
  impl_->AsyncSend(message, std::move(done));
}
void Session::AsyncReadSome(std::span<char> buffer,
                            std::move_only_function<void(Result<ReadPiece>)> done) {
  impl_->AsyncReadSome(buffer, std::move(done));
}
void Session::AsyncClose(std::chrono::nanoseconds timeout,
                         std::move_only_function<void(Status)> done) {
  impl_->AsyncClose(timeout, std::move(done));
}
void Session::AsyncShutdown(std::move_only_function<void()> done) {
  impl_->AsyncShutdown(std::move(done));
}

}  // namespace corvish::tunnel
