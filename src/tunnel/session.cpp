#include "tunnel/session.h"

#include <fmt/format.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <array>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <thread>
#include <type_traits>

#include "common/logger.h"
#include "common/text.h"
#include "crypto/trust_store.h"
#include "tunnel/dial.h"
#include "tunnel/internal/batching_executor.h"
#include "tunnel/internal/buffered_socket.h"
#include "tunnel/internal/coalescing_stream.h"
#include "tunnel/internal/refusal_tap.h"
#include "tunnel/receive_buffer.h"
#include "tunnel/ws_url.h"

namespace corvish::tunnel {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace bhttp = beast::http;
using boost::system::error_code;

std::string CloseError::Text() const {
  struct Name {
    int code;
    const char* text;
  };
  static constexpr Name kNames[] = {
      {1000, "normal"},
      {1001, "going away"},
      {1002, "protocol error"},
      {1003, "unsupported data"},
      {1005, "no status"},
      {1006, "abnormal closure"},
      {1007, "invalid payload data"},
      {1008, "policy violation"},
      {1009, "message too big"},
      {1010, "mandatory extension missing"},
      {1011, "internal server error"},
      {1012, "service restart"},
      {1013, "try again later"},
      {1015, "TLS handshake error"},
  };
  std::string s = "websocket: close " + std::to_string(code_);
  for (const Name& n : kNames) {
    if (n.code == code_) s += fmt::format(" ({})", n.text);
  }
  if (!reason_.empty()) s += ": " + reason_;
  return s;
}

namespace {

constexpr std::size_t kFrameBytes = 4096;
// Read ahead for the receive task: room for several TLS records while standard output is
// being written.
constexpr std::size_t kReceiveBufferBytes = 256 * 1024;
// Messages handed to the I/O thread and not yet on the socket; Send waits beyond this.
constexpr std::size_t kMaxSendsInFlight = 8;

std::string IoText(const error_code& ec) {
  if (ec == beast::error::timeout) return "i/o timeout";
  return ec.message();
}

Error ReadError(const error_code& ec, const websocket::close_reason& reason) {
  if (ec == websocket::error::closed) {
    int code = reason.code == websocket::close_code::none ? 1005 : reason.code;
    return Error(std::make_shared<CloseError>(code, std::string(reason.reason.c_str())));
  }
  // The connection ended without a close frame.
  if (ec == net::error::eof || ec == net::ssl::error::stream_truncated) {
    return Error(std::make_shared<CloseError>(1006, "unexpected EOF"));
  }
  return Error(IoText(ec));
}

// After a close frame went out (ours or the echo of the server's), the stream refuses
// further writes.
Error WriteError(const error_code& ec, bool open) {
  if (ec == websocket::error::closed || (ec == net::error::operation_aborted && !open)) {
    return Error(std::make_shared<CloseSentError>());
  }
  return Error(IoText(ec));
}

// A rate policy that limits nothing and reports every write that reached the socket, so
// a close can return as soon as its frame is out instead of waiting for the answer.
class WriteWatch {
 public:
  std::function<void()> on_write;

 private:
  friend class beast::rate_policy_access;
  static constexpr std::size_t kAll = std::numeric_limits<std::size_t>::max();
  std::size_t available_read_bytes() const noexcept { return kAll; }
  std::size_t available_write_bytes() const noexcept { return kAll; }
  void transfer_read_bytes(std::size_t) noexcept {}
  void transfer_write_bytes(std::size_t n) noexcept {
    if (n > 0 && on_write) on_write();
  }
  void on_timer() noexcept {}
};

using TcpStream = beast::basic_stream<net::ip::tcp, net::any_io_executor, WriteWatch>;

void NoteDirectWrite(WriteWatch& watch) {
  if (watch.on_write) watch.on_write();
}

// What TLS reads from: the socket through a read buffer, so that a download takes one
// system call for what has arrived rather than one per record.
using BufferedTcp = BufferedSocket<TcpStream>;

bool IsIpLiteral(const std::string& host) {
  error_code ec;
  net::ip::make_address(host, ec);
  return !ec;
}

bool IsHandshakeRefusal(const error_code& ec) {
  static const auto& category = make_error_code(websocket::error::upgrade_declined).category();
  return ec.category() == category;
}

std::string StatusText(int status, std::string_view reason) {
  return std::to_string(status) + (reason.empty() ? "" : " " + std::string(reason));
}

}  // namespace

struct Session::Impl {
  // On a shared io_context: no thread of our own, and no room to read ahead into.
  explicit Impl(net::io_context* shared)
      : own_io(shared ? nullptr : std::make_unique<net::io_context>(1)),
        io(shared ? *shared : *own_io),
        incoming(shared ? 0 : kReceiveBufferBytes) {
    if (own_io) thread = std::thread([this] { Run(); });
  }

  const std::unique_ptr<net::io_context> own_io;
  net::io_context& io;
  // The stream's handlers run in one loop on it (see BatchingExecutor).
  BatchingExecutor executor{io};
  net::executor_work_guard<net::io_context::executor_type> work = net::make_work_guard(io);
  ReceiveBuffer incoming;
  std::thread thread;

  virtual ~Impl() { Shutdown(); }

  // Stops the I/O thread; the stream's owner calls it before the stream goes away.
  void Shutdown() {
    if (!thread.joinable()) return;
    work.reset();
    io.stop();
    thread.join();
  }

  // The I/O thread: whenever it runs out of ready work, what it read goes to the receive
  // task in one go rather than a wake-up per piece.
  void Run() {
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

  // Starts work on the I/O thread and waits for the value it hands to `done`. For the
  // calls made once per session; the data paths below avoid its allocations.
  template <class R>
  R Call(const std::function<void(std::function<void(R)>)>& start) {
    std::promise<R> promise;
    auto future = promise.get_future();
    net::post(io, [&] { start([&promise](R r) { promise.set_value(std::move(r)); }); });
    return future.get();
  }

  Status Send(std::span<const char> message) {
    // Bounded by the room the I/O thread keeps for the ends of messages under way.
    if (auto room = WaitSent(kMaxSendsInFlight - 1, kMaxSendsInFlight - 1); !room) return room;
    {
      std::lock_guard lock(send_mu_);
      ++sends_queued_;
    }
    net::post(io, [this, message] { StartWrite(message); });
    return {};
  }

  Status WaitSent(std::size_t max_in_flight, std::size_t resume_at) {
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

  void Consume(std::size_t n) {
    if (incoming.Consume(n)) net::post(io, [this] { ReadAhead(); });
  }

  // On the shared io_context's thread; `done` runs there once the message is on the socket.
  void AsyncSend(std::span<const char> message, std::move_only_function<void(Status)> done) {
    {
      std::lock_guard lock(send_mu_);
      ++sends_queued_;
    }
    send_handlers_.push_back(std::move(done));
    StartWrite(message);
  }

  virtual Status Adopt(http::NativeSocket fd) = 0;
  virtual std::optional<DialFailure> Handshake(const WebsocketUrl& url, const std::string& cookie,
                                               bool insecure,
                                               std::chrono::steady_clock::time_point deadline) = 0;
  virtual Status Close(std::chrono::nanoseconds timeout) = 0;
  virtual void AsyncReadSome(std::span<char> buffer,
                             std::move_only_function<void(Result<ReadPiece>)> done) = 0;
  virtual void AsyncClose(std::chrono::nanoseconds timeout,
                          std::move_only_function<void(Status)> done) = 0;
  virtual void AsyncShutdown(std::move_only_function<void()> done) = 0;

 protected:
  // On the I/O thread: sends one message and reports through SendsDone.
  virtual void StartWrite(std::span<const char> message) = 0;
  // On the I/O thread: reads into the receive buffer until it is full or the stream ends.
  virtual void ReadAhead() = 0;

  // `n` more sends are on the socket (or failed, with `failure`).
  void SendsDone(std::size_t n, std::optional<Error> failure) {
    bool wake;
    std::optional<Error> failed;
    {
      std::lock_guard lock(send_mu_);
      sends_done_ += n;
      if (failure && !send_failure_) send_failure_ = std::move(failure);
      wake = sender_waiting_ && (send_failure_ || sends_queued_ - sends_done_ <= wake_at_);
      if (wake) sender_waiting_ = false;
      if (!send_handlers_.empty()) failed = send_failure_;
    }
    if (wake) send_cv_.notify_one();
    // AsyncSend's: reported later, as the stream may be deep in a call of the caller's.
    // Through the stream's own executor, so that a tunnel that keeps sending does not
    // poll the kernel for every message.
    for (; n > 0 && !send_handlers_.empty(); --n) {
      Status sent = failed ? Status(Fail(*failed)) : Status();
      net::post(executor,
                [done = std::move(send_handlers_.front()), sent]() mutable { done(sent); });
      send_handlers_.pop_front();
    }
  }

 private:
  std::mutex send_mu_;
  std::condition_variable send_cv_;
  std::uint64_t sends_queued_ = 0, sends_done_ = 0;
  std::optional<Error> send_failure_;  // the first; every later send fails with it
  bool sender_waiting_ = false;
  std::size_t wake_at_ = 0;  // the sends under way at which the waiting sender goes on
  // AsyncSend's, oldest first; on the I/O thread only.
  std::deque<std::move_only_function<void(Status)>> send_handlers_;
};

namespace {

net::ssl::context MakeTlsContext(bool insecure) {
  net::ssl::context ctx(net::ssl::context::tls_client);
  if (!insecure) {
    // The default paths honour SSL_CERT_FILE and SSL_CERT_DIR. The roots come from the
    // process's one parse of that file, which the API client already paid for. One that
    // cannot be read leaves the store empty, and the handshake then names the certificate
    // it could not verify.
    crypto::UseDefaultTrustStore(ctx.native_handle());
    ctx.set_verify_mode(net::ssl::verify_peer);
  } else {
    ctx.set_verify_mode(net::ssl::verify_none);
  }
  return ctx;
}

template <bool kTls>
class StreamImpl final : public Session::Impl {
  using Transport = std::conditional_t<kTls, beast::ssl_stream<BufferedTcp>, TcpStream>;
  using Failure = std::optional<DialFailure>;

 public:
  StreamImpl(bool insecure, net::io_context* shared) requires kTls : Impl(shared),
                                                                     tls_(MakeTlsContext(insecure)),
                                                                     ws_(executor, tls_) {
    WatchProgress();
  }
  StreamImpl(bool, net::io_context* shared) requires(!kTls)
      : Impl(shared), tls_(net::ssl::context::tls_client), ws_(executor) {
    WatchProgress();
  }
  ~StreamImpl() override {
    Shutdown();
    executor.DropQueued();
  }

  Status Adopt(http::NativeSocket fd) override {
    auto protocol = http::IsIpv6Socket(fd) ? net::ip::tcp::v6() : net::ip::tcp::v4();
    error_code ec;
    beast::get_lowest_layer(ws_).socket().assign(protocol, fd, ec);
    if (ec) {
      http::CloseSocket(fd);
      return Fail("adopting the tunnel socket: " + ec.message());
    }
    return {};
  }

  Failure Handshake(const WebsocketUrl& url, const std::string& cookie, bool insecure,
                    std::chrono::steady_clock::time_point deadline) override {
    return Call<Failure>([&](std::function<void(Failure)> done) {
      FailOnThrow(done, [&] { StartHandshakes(url, cookie, insecure, deadline, done); });
    });
  }

  Status Close(std::chrono::nanoseconds timeout) override {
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

  void AsyncReadSome(std::span<char> buffer,
                     std::move_only_function<void(Result<ReadPiece>)> done) override {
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
  void AsyncClose(std::chrono::nanoseconds timeout,
                  std::move_only_function<void(Status)> done) override {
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

  void AsyncShutdown(std::move_only_function<void()> done) override {
    beast::get_lowest_layer(ws_).close();
    WhenIdle(std::move(done));
  }

 private:
  // Calls `done` once no operation of the stream is under way: after the socket closed,
  // what was pending completes with an error within a few turns of the loop.
  void WhenIdle(std::move_only_function<void()> done) {
    bool idle = ops_under_way_ == 0 && !coalescing().Writing();
    net::post(io, [this, idle, done = std::move(done)]() mutable {
      if (idle) return done();
      WhenIdle(std::move(done));
    });
  }

  // How a read ended. Our own close ends the read; that is no news to report.
  Error ReadEnd(const error_code& ec) {
    if (close_started_) return Error(std::make_shared<CloseSentError>());
    return ReadError(ec, ws_.reason());
  }

 protected:
  void StartWrite(std::span<const char> message) override {
    // After a close frame (ours or the echo of the server's) no data may follow.
    if (!ws_.is_open()) return SendsDone(1, Error(std::make_shared<CloseSentError>()));
    // Framing into the layer below never waits, so the blocking write frames the whole
    // message at once; the layer hands it to TLS in one write when released.
    auto& layer = coalescing();
    layer.Hold();
    error_code ec;
    ws_.write(net::buffer(message.data(), message.size()), ec);
    std::uint64_t end = layer.Release();
    if (ec) return SendsDone(1, WriteError(ec, ws_.is_open()));
    message_ends_[(ends_head_ + ends_count_++) % kMaxSendsInFlight] = end;
  }

  // The layer below wrote up to `written`: the messages that end there are sent.
  void OnProgress(std::uint64_t written, error_code ec) {
    std::size_t done = 0;
    while (ends_count_ > 0 && message_ends_[ends_head_] <= written) {
      ends_head_ = (ends_head_ + 1) % kMaxSendsInFlight;
      --ends_count_;
      ++done;
    }
    std::optional<Error> failure;
    if (ec) {
      failure = WriteError(ec, ws_.is_open());
      done += std::exchange(ends_count_, 0);
    }
    if (done > 0 || failure) SendsDone(done, std::move(failure));
  }

  void ReadAhead() override {
    std::span<char> space = incoming.Space();
    if (space.empty()) return;  // full: Consume resumes us
    ws_.async_read_some(net::buffer(space.data(), space.size()),
                        [this](error_code ec, std::size_t n) {
                          if (ec) return incoming.EndWithError(ReadEnd(ec));
                          incoming.Commit(n, ws_.is_message_done(), ws_.got_text());
                          ReadAhead();
                        });
  }

 private:
  using Layers = RefusalTap<CoalescingStream<Transport>>;

  CoalescingStream<Transport>& coalescing() { return ws_.next_layer().next_layer(); }
  Transport& transport() { return coalescing().next_layer(); }

  void WatchProgress() {
    coalescing().OnProgress(
        [this](std::uint64_t written, error_code ec) { OnProgress(written, ec); });
  }

  // Beast throws where a value does not fit the request (a header field over 64 KiB): the
  // dial fails with it.
  template <class F>
  static void FailOnThrow(const std::function<void(Failure)>& done, F&& start) {
    try {
      start();
    } catch (const std::exception& e) {
      done(DialFailure{Error(fmt::format("websocket handshake: {}", e.what())), std::nullopt});
    }
  }

  void StartHandshakes(const WebsocketUrl& url, const std::string& cookie, bool insecure,
                       std::chrono::steady_clock::time_point deadline,
                       const std::function<void(Failure)>& done) {
    beast::get_lowest_layer(ws_).expires_at(deadline);
    // The tcp_stream deadline covers the handshakes; nothing times out afterwards.
    ws_.set_option(websocket::stream_base::timeout{websocket::stream_base::none(),
                                                   websocket::stream_base::none(), false});
    ws_.set_option(websocket::stream_base::decorator(
        [cookie](websocket::request_type& req) { req.set(bhttp::field::cookie, cookie); }));
    ws_.binary(true);
    ws_.auto_fragment(true);
    ws_.write_buffer_bytes(kFrameBytes);
    ws_.read_message_max(0);  // no limit on incoming messages
    if constexpr (kTls) {
      SSL* ssl = transport().native_handle();
      if (!IsIpLiteral(url.host)) SSL_set_tlsext_host_name(ssl, url.host.c_str());
      // Without the name to check, any trusted certificate would do.
      if (!insecure && SSL_set1_host(ssl, url.host.c_str()) != 1) {
        return done(
            DialFailure{Error("tls handshake: cannot check the host name " + text::Quote(url.host)),
                        std::nullopt});
      }
      transport().async_handshake(net::ssl::stream_base::client, [this, url, done](error_code ec) {
        if (ec) {
          return done(DialFailure{Error(TlsErrorText(ec)), std::nullopt});
        }
        FailOnThrow(done, [&] { StartWebsocketHandshake(url, done); });
      });
    } else {
      StartWebsocketHandshake(url, done);
    }
  }

  void StartWebsocketHandshake(const WebsocketUrl& url, const std::function<void(Failure)>& done) {
    ws_.next_layer().Arm();
    ws_.async_handshake(response_, url.authority, url.target, [this, done](error_code ec) {
      Layers& tap = ws_.next_layer();
      tap.Disarm();
      if (auto refused = tap.TakeRefusal()) {
        HandshakeResponse res{refused->status, StatusText(refused->status, refused->reason),
                              std::move(refused->body)};
        return done(DialFailure{Error("websocket: bad handshake"), std::move(res)});
      }
      if (ec && IsHandshakeRefusal(ec)) {
        HandshakeResponse res{static_cast<int>(response_.result_int()),
                              StatusText(response_.result_int(), response_.reason()),
                              response_.body().substr(0, Layers::kKeptBodyBytes)};
        return done(DialFailure{Error("websocket: bad handshake"), std::move(res)});
      }
      if (ec) return done(DialFailure{Error("websocket handshake: " + IoText(ec)), std::nullopt});
      beast::get_lowest_layer(ws_).expires_never();
      if (own_io) ReadAhead();
      done(std::nullopt);
    });
  }

  std::string TlsErrorText(const error_code& ec) {
    if constexpr (kTls) {
      long verify = SSL_get_verify_result(transport().native_handle());
      if (verify != X509_V_OK) {
        return fmt::format("tls handshake: certificate verify failed: {}",
                           X509_verify_cert_error_string(verify));
      }
    }
    return "tls handshake: " + IoText(ec);
  }

  net::ssl::context tls_;
  websocket::stream<Layers> ws_;
  websocket::response_type response_;
  // Touched on the I/O thread only.
  bool close_started_ = false;
  int ops_under_way_ = 0;  // reads and closes of the Async calls
  std::array<std::uint64_t, kMaxSendsInFlight> message_ends_{};  // where each send ends
  std::size_t ends_head_ = 0, ends_count_ = 0;
};

}  // namespace

Session::Session(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Session::Session(Session&&) noexcept = default;
Session& Session::operator=(Session&&) noexcept = default;
Session::~Session() = default;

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

std::expected<Session, DialFailure> Session::Open(http::NativeSocket fd, const WebsocketUrl& url,
                                                  const std::string& cookie, bool insecure,
                                                  std::chrono::steady_clock::time_point deadline,
                                                  net::io_context* shared) {
  std::unique_ptr<Session::Impl> impl;
  if (url.tls) {
    impl = std::make_unique<StreamImpl<true>>(insecure, shared);
  } else {
    impl = std::make_unique<StreamImpl<false>>(insecure, shared);
  }
  if (auto adopted = impl->Adopt(fd); !adopted) {
    return std::unexpected(DialFailure{adopted.error(), std::nullopt});
  }
  if (auto failure = impl->Handshake(url, cookie, insecure, deadline)) {
    // On a shared io_context the handshake's last steps may still be running there: the
    // session goes away there too, once nothing of it is.
    if (shared) {
      net::post(*shared, [raw = impl.release()] { raw->AsyncShutdown([raw] { delete raw; }); });
    }
    return std::unexpected(std::move(*failure));
  }
  return Session(std::move(impl));
}

}  // namespace corvish::tunnel
