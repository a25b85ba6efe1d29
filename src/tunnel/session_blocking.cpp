// A session on an I/O thread of its own, as connect runs it: the blocking calls hand their
// work to that thread and wait, and the thread reads ahead into the receive buffer.
#include <fmt/format.h>

#include <cstring>

#include "common/logger.h"
#include "tunnel/internal/session_stream.h"

namespace corvish::tunnel {

void Session::Impl::Run() {
  // Nothing may leave the thread: that would abort, and a core dump would hold the token.
  try {
    while (!io.stopped()) {
      io.poll();
      incoming.Publish();
      io.run_one();
    }
  } catch (const std::exception& e) {
    log::Fatal(fmt::format("tunnel: {}", e.what()));
  } catch (...) {
    log::Fatal("tunnel: unknown failure");
  }
}

Status Session::Impl::Send(std::span<const char> message) {
  using internal::kMaxSendsInFlight;
  // Bounded by the room the I/O thread keeps for the ends of messages under way.
  if (auto room = WaitSent(kMaxSendsInFlight - 1, kMaxSendsInFlight - 1); !room) return room;
  {
    std::lock_guard lock(send_mu_);
    ++sends_queued_;
  }
  boost::asio::post(io, [this, message] { StartWrite(message); });
  return {};
}

Status Session::Impl::WaitSent(std::size_t max_in_flight, std::size_t resume_at) {
  std::unique_lock lock(send_mu_);
  if (!send_failure_ && sends_queued_ - sends_done_ > max_in_flight) {
    wake_at_ = resume_at;
    while (!send_failure_ && sends_queued_ - sends_done_ > resume_at) {
      sender_waiting_ = true;
      send_cv_.wait(lock);
    }
  }
  if (send_failure_) return Fail(*send_failure_);
  return {};
}

void Session::Impl::Consume(std::size_t n) {
  if (incoming.Consume(n)) boost::asio::post(io, [this] { ReadAhead(); });
}

namespace internal {

template <bool kTls>
Status SessionStream<kTls>::Close(std::chrono::nanoseconds timeout) {
  struct Pending {
    explicit Pending(net::io_context& io) : timer(io) {}
    void Finish(Status result) {
      if (finished) return;
      finished = true;
      timer.cancel();
      done(std::move(result));
    }
    net::steady_timer timer;
    bool finished = false;
    std::function<void(Status)> done;
  };
  return Call<Status>([&](std::function<void(Status)> done) {
    if (!ws_.is_open()) return done(Fail(Error(std::make_shared<CloseSentError>())));
    close_started_ = true;
    // A timer rather than the socket's deadline: that would also end the pending read.
    auto pending = std::make_shared<Pending>(io);
    pending->done = std::move(done);
    pending->timer.expires_after(timeout);
    pending->timer.async_wait([pending](error_code ec) {
      if (!ec) pending->Finish(Fail("i/o timeout"));
    });
    // Done once the frame is written: the server's answer is not waited for. Writes
    // that finish while the stream is still open are earlier frames (a pong).
    beast::get_lowest_layer(ws_).rate_policy().on_write = [this, pending] {
      if (!ws_.is_open()) pending->Finish(Status());
    };
    ws_.async_close(websocket::close_code::normal, [this, pending](error_code ec) {
      pending->Finish(ec ? Status(Fail(WriteError(ec, ws_.is_open()))) : Status());
    });
  });
}

template <bool kTls>
void SessionStream<kTls>::ReadAhead() {
  std::span<char> space = incoming.Space();
  if (space.empty()) return;  // full: Consume resumes us
  ws_.async_read_some(net::buffer(space.data(), space.size()),
                      [this](error_code ec, std::size_t n) {
                        if (ec) return incoming.EndWithError(ReadEnd(ec));
                        incoming.Commit(n, ws_.is_message_done(), ws_.got_text());
                        ReadAhead();
                      });
}

template Status SessionStream<true>::Close(std::chrono::nanoseconds);
template Status SessionStream<false>::Close(std::chrono::nanoseconds);
template void SessionStream<true>::ReadAhead();
template void SessionStream<false>::ReadAhead();

}  // namespace internal

Status Session::Send(std::span<const char> message) { return impl_->Send(message); }
Status Session::WaitSent(std::size_t max_in_flight, std::size_t resume_at) {
  return impl_->WaitSent(max_in_flight, std::min(resume_at, max_in_flight));
}

Status Session::Write(std::span<const char> message) {
  if (auto sent = Send(message); !sent) return sent;
  return WaitSent(0);
}
Result<ReceivedPiece> Session::Receive() { return impl_->incoming.Wait(); }
void Session::Consume(std::size_t n) { impl_->Consume(n); }

Result<ReadPiece> Session::ReadSome(std::span<char> buffer) {
  auto piece = Receive();
  if (!piece) return Fail(piece.error());
  std::size_t n = std::min(buffer.size(), piece->bytes.size());
  std::memcpy(buffer.data(), piece->bytes.data(), n);
  Consume(n);
  return ReadPiece{n, piece->text, piece->message_done && n == piece->bytes.size()};
}
Status Session::Close(std::chrono::nanoseconds timeout) { return impl_->Close(timeout); }

}  // namespace corvish::tunnel
