/*
 * Builds the tunnel's websocket session on a socket the caller hands over and turns its failures
 * into error texts. Secured adopts the socket and runs TLS. Session::Open, or
 * PreparedSession::Upgrade later, then runs the websocket handshake. Each step runs through Call
 * with a `done` callback, and FailOnThrow turns exceptions into a DialFailure. Writes pass through
 * a coalescing layer: StartWrite records where each message ends, OnProgress retires messages as
 * bytes reach the socket, and SendsDone updates the counters under send_mu_ that blocking senders
 * wait on.
 */
#include "tunnel/session.h"

#include <fmt/format.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <boost/asio/ip/address.hpp>

#include "common/text.h"
#include "crypto/trust_store.h"
#include "tunnel/internal/session_stream.h"

namespace corvish::tunnel {

// Builds "websocket: close <code>", adds the table's name when the code has one, then ": reason"
// when there is a reason. For example, 1001 with "bye" gives "websocket: close 1001 (going away):
// bye", and 4000 with no reason gives just "websocket: close 4000".
std::string CloseError::Text() const {
  struct Name {
    int code;
    const char* text;
  };
  // Codes 1004 and 1014 are absent, so they print without a name.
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

namespace internal {

namespace bhttp = beast::http;

std::string IoText(const error_code& ec) {
  // An expired tcp_stream deadline reads as "i/o timeout" instead of beast's own message.
  if (ec == beast::error::timeout) return "i/o timeout";
  return ec.message();
}

Error ReadError(const error_code& ec, const websocket::close_reason& reason) {
  if (ec == websocket::error::closed) {
    // A close frame that carried no status code reports 1005 ("no status").
    int code = reason.code == websocket::close_code::none ? 1005 : reason.code;
    return Error(std::make_shared<CloseError>(code, std::string(reason.reason.c_str())));
  }
  // The connection ended without a close frame.
  if (ec == net::error::eof || ec == net::ssl::error::stream_truncated) {
    // Covers both a plain TCP end and a TLS stream cut without close_notify; both map to 1006.
    return Error(std::make_shared<CloseError>(1006, "unexpected EOF"));
  }
  return Error(IoText(ec));
}

Error WriteError(const error_code& ec, bool open) {
  // An aborted write counts as "close sent" only once the stream is no longer open. While the
  // stream is open, an abort stays an I/O error.
  if (ec == websocket::error::closed || (ec == net::error::operation_aborted && !open)) {
    return Error(std::make_shared<CloseSentError>());
  }
  return Error(IoText(ec));
}

namespace {

// Decides whether SNI may be sent: make_address succeeds only for IPv4 or IPv6 literals.
bool IsIpLiteral(const std::string& host) {
  error_code ec;
  net::ip::make_address(host, ec);
  return !ec;
}

bool IsHandshakeRefusal(const error_code& ec) {
  // The category is looked up once. Any error in the same category as upgrade_declined counts as a
  // refusal.
  static const auto& category = make_error_code(websocket::error::upgrade_declined).category();
  return ec.category() == category;
}

std::string StatusText(int status, std::string_view reason) {
  // For example, (404, "Not Found") gives "404 Not Found", and (404, "") gives "404".
  return std::to_string(status) + (reason.empty() ? "" : " " + std::string(reason));
}

// In insecure mode no roots are loaded and the peer goes unchecked.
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

// Beast throws where a value does not fit the request (a header field over 64 KiB): the
// dial fails with it.
template <class F>
void FailOnThrow(const std::function<void(std::optional<DialFailure>)>& done, F&& start) {
  try {
    start();
  } catch (const std::exception& e) {
    // A throw happens before any response is read, so no handshake response goes with the failure.
    done(DialFailure{Error(fmt::format("websocket handshake: {}", e.what())), std::nullopt});
  }
}

}  // namespace

}  // namespace internal

// With a shared io_context there is no own_io, no thread and a zero-sized receive buffer. Because
// io binds to *own_io otherwise, own_io has to be initialised before io.
Session::Impl::Impl(boost::asio::io_context* shared)
    : own_io(shared ? nullptr : std::make_unique<boost::asio::io_context>(1)),
      io(shared ? *shared : *own_io),
      incoming(shared ? 0 : internal::kReceiveBufferBytes) {
  // The thread starts last, once every member Run touches is set up.
  if (own_io) thread = std::thread([this] { Run(); });
}

void Session::Impl::Shutdown() {
  // Sessions on a shared context have no thread, so this returns at once and is safe to call
  // twice. The work guard is dropped and the context stopped so that Run's loop ends before the
  // join.
  if (!thread.joinable()) return;
  work.reset();
  io.stop();
  thread.join();
}

// Records that `n` sends finished; `failure`, if given, is kept only when no earlier one was. A
// waiting sender is woken on a failure or once the sends in flight drop to wake_at_. For example,
// with 10 queued, done going from 5 to 7 and wake_at_ 3, 3 sends are in flight, so it wakes.
void Session::Impl::SendsDone(std::size_t n, std::optional<Error> failure) {
  bool wake;
  std::optional<Error> failed;
  {
    std::lock_guard lock(send_mu_);
    sends_done_ += n;
    if (failure && !send_failure_) send_failure_ = std::move(failure);
    wake = sender_waiting_ && (send_failure_ || sends_queued_ - sends_done_ <= wake_at_);
    if (wake) sender_waiting_ = false;
    // The failure is copied under the lock so the handlers below can be completed without holding
    // it.
    if (!send_handlers_.empty()) failed = send_failure_;
  }
  if (wake) send_cv_.notify_one();
  // AsyncSend's: reported later, as the stream may be deep in a call of the caller's.
  // Through the stream's own executor, so that a tunnel that keeps sending does not
  // poll the kernel for every message.
  for (; n > 0 && !send_handlers_.empty(); --n) {
    // Every handler retired here gets the kept failure, including a failure from an earlier send.
    Status sent = failed ? Status(Fail(*failed)) : Status();
    boost::asio::post(executor,
                      [done = std::move(send_handlers_.front()), sent]() mutable { done(sent); });
    send_handlers_.pop_front();
  }
}

namespace internal {

// tls_ must exist before ws_, which is built on it. WatchProgress then ties the coalescing layer's
// progress to message retirement.
template <>
SessionStream<true>::SessionStream(bool insecure, net::io_context* shared)
    : Impl(shared), tls_(MakeTlsContext(insecure)), ws_(executor, tls_) {
  WatchProgress();
}

// There is no TLS here, so `insecure` is ignored and tls_ only fills the member.
template <>
SessionStream<false>::SessionStream(bool, net::io_context* shared)
    : Impl(shared), tls_(net::ssl::context::tls_client), ws_(executor) {
  WatchProgress();
}

template <bool kTls>
SessionStream<kTls>::~SessionStream() {
  // The I/O thread is stopped before queued executor work is dropped, so nothing queued runs
  // during destruction.
  Shutdown();
  executor.DropQueued();
}

template <bool kTls>
Status SessionStream<kTls>::Adopt(http::NativeSocket fd) {
  auto protocol = http::IsIpv6Socket(fd) ? net::ip::tcp::v6() : net::ip::tcp::v4();
  error_code ec;
  // When this fails, the fd is closed right away, so the caller never owns it after the call.
  beast::get_lowest_layer(ws_).socket().assign(protocol, fd, ec);
  if (ec) {
    http::CloseSocket(fd);
    return Fail("adopting the tunnel socket: " + ec.message());
  }
  return {};
}

template <bool kTls>
auto SessionStream<kTls>::Secure(const std::string& host, bool insecure,
                                 std::chrono::steady_clock::time_point deadline) -> Failure {
  if constexpr (!kTls) return std::nullopt;
  return Call<Failure>([&](std::function<void(Failure)> done) {
    FailOnThrow(done, [&] { StartTls(host, insecure, deadline, done); });
  });
}

template <bool kTls>
auto SessionStream<kTls>::Upgrade(const WebsocketUrl& url, const std::string& cookie,
                                  std::chrono::steady_clock::time_point deadline) -> Failure {
  return Call<Failure>([&](std::function<void(Failure)> done) {
    FailOnThrow(done, [&] { StartWebsocketHandshake(url, cookie, deadline, done); });
  });
}

template <bool kTls>
void SessionStream<kTls>::StartWrite(std::span<const char> message) {
  // After a close frame (ours or the echo of the server's) no data may follow.
  if (!ws_.is_open()) return SendsDone(1, Error(std::make_shared<CloseSentError>()));
  // Framing into the layer below never waits, so the blocking write frames the whole
  // message at once; the layer hands it to TLS in one write when released.
  auto& layer = coalescing();
  layer.Hold();
  error_code ec;
  ws_.write(net::buffer(message.data(), message.size()), ec);
  // Release gives the cumulative byte offset at which this message ends on the wire.
  std::uint64_t end = layer.Release();
  if (ec) return SendsDone(1, WriteError(ec, ws_.is_open()));
  // The ring holds kMaxSendsInFlight ends. Blocking Send waits until at most kMaxSendsInFlight-1
  // sends are in flight before queueing, which keeps the ring from overfilling.
  message_ends_[(ends_head_ + ends_count_++) % kMaxSendsInFlight] = end;
}

template <bool kTls>
void SessionStream<kTls>::OnProgress(std::uint64_t written, error_code ec) {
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

template <bool kTls>
void SessionStream<kTls>::WatchProgress() {
  coalescing().OnProgress(
      [this](std::uint64_t written, error_code ec) { OnProgress(written, ec); });
}

template <bool kTls>
Error SessionStream<kTls>::ReadEnd(const error_code& ec) {
  // Once our own close has begun, any end of reading is reported as CloseSentError.
  if (close_started_) return Error(std::make_shared<CloseSentError>());
  return ReadError(ec, ws_.reason());
}

template <bool kTls>
void SessionStream<kTls>::StartTls(const std::string& host, bool insecure,
                                   std::chrono::steady_clock::time_point deadline,
                                   const std::function<void(Failure)>& done) {
  if constexpr (kTls) {
    SSL* ssl = transport().native_handle();
    // SNI is sent only for names, not IP literals.
    if (!IsIpLiteral(host)) SSL_set_tlsext_host_name(ssl, host.c_str());
    // Without the name to check, any trusted certificate would do.
    if (!insecure && SSL_set1_host(ssl, host.c_str()) != 1) {
      return done(DialFailure{
          Error("tls handshake: cannot check the host name " + text::Quote(host)), std::nullopt});
    }
    // The deadline bounds the TLS handshake alone; it is lifted on success.
    beast::get_lowest_layer(ws_).expires_at(deadline);
    transport().async_handshake(net::ssl::stream_base::client, [this, done](error_code ec) {
      if (ec) return done(DialFailure{Error(TlsErrorText(ec)), std::nullopt});
      // The connection may wait for its websocket handshake; it has its own deadline.
      beast::get_lowest_layer(ws_).expires_never();
      done(std::nullopt);
    });
  }
}

template <bool kTls>
void SessionStream<kTls>::StartWebsocketHandshake(const WebsocketUrl& url,
                                                  const std::string& cookie,
                                                  std::chrono::steady_clock::time_point deadline,
                                                  const std::function<void(Failure)>& done) {
  beast::get_lowest_layer(ws_).expires_at(deadline);
  // The tcp_stream deadline covers the handshake; nothing times out afterwards.
  ws_.set_option(websocket::stream_base::timeout{websocket::stream_base::none(),
                                                 websocket::stream_base::none(), false});
  ws_.set_option(websocket::stream_base::decorator(
      [cookie](websocket::request_type& req) { req.set(bhttp::field::cookie, cookie); }));
  ws_.binary(true);
  ws_.auto_fragment(true);
  // With auto_fragment, the write buffer size sets the largest frame payload.
  ws_.write_buffer_bytes(kFrameBytes);
  ws_.read_message_max(0);  // no limit on incoming messages
  // Arming lets the tap capture a refused upgrade's response; it is disarmed first thing in the
  // handler.
  ws_.next_layer().Arm();
  ws_.async_handshake(response_, url.authority, url.target, [this, done](error_code ec) {
    Layers& tap = ws_.next_layer();
    tap.Disarm();
    // A refusal the tap captured takes precedence over beast's parsed response.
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
    // Only a session with its own thread reads ahead; shared ones read through AsyncReadSome.
    if (own_io) ReadAhead();
    done(std::nullopt);
  });
}

template <bool kTls>
std::string SessionStream<kTls>::TlsErrorText(const error_code& ec) {
  if constexpr (kTls) {
    // A failed certificate check gives OpenSSL's verify reason; other failures give the I/O text.
    long verify = SSL_get_verify_result(transport().native_handle());
    if (verify != X509_V_OK) {
      return fmt::format("tls handshake: certificate verify failed: {}",
                         X509_verify_cert_error_string(verify));
    }
  }
  return "tls handshake: " + IoText(ec);
}

// The members defined above; each side's file instantiates its own.
template class SessionStream<true>;
template class SessionStream<false>;

}  // namespace internal

Session::Session(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Session::Session(Session&&) noexcept = default;
Session& Session::operator=(Session&&) noexcept = default;
Session::~Session() = default;

namespace {

std::unique_ptr<Session::Impl> NewStream(bool tls, bool insecure, boost::asio::io_context* shared) {
  if (tls) return std::make_unique<internal::SessionStream<true>>(insecure, shared);
  return std::make_unique<internal::SessionStream<false>>(insecure, shared);
}

// A failed handshake's session. On a shared io_context its last steps may still be running
// there: it goes away there too, once nothing of it is.
std::unexpected<DialFailure> Dropped(std::unique_ptr<Session::Impl> impl, DialFailure failure,
                                     boost::asio::io_context* shared) {
  if (shared) {
    boost::asio::post(*shared,
                      [raw = impl.release()] { raw->AsyncShutdown([raw] { delete raw; }); });
  }
  return std::unexpected(std::move(failure));
}

// The first half of every dial: the socket taken over, TLS done.
std::expected<std::unique_ptr<Session::Impl>, DialFailure> Secured(
    http::NativeSocket fd, const std::string& host, bool tls, bool insecure,
    std::chrono::steady_clock::time_point deadline, boost::asio::io_context* shared) {
  std::unique_ptr<Session::Impl> impl = NewStream(tls, insecure, shared);
  // On an adoption failure nothing has started on the stream, so the impl is destroyed directly
  // without Dropped.
  if (auto adopted = impl->Adopt(fd); !adopted) {
    return std::unexpected(DialFailure{adopted.error(), std::nullopt});
  }
  if (auto failure = impl->Secure(host, insecure, deadline)) {
    return Dropped(std::move(impl), std::move(*failure), shared);
  }
  return impl;
}

}  // namespace

std::expected<Session, DialFailure> Session::Open(http::NativeSocket fd, const WebsocketUrl& url,
                                                  const std::string& cookie, bool insecure,
                                                  std::chrono::steady_clock::time_point deadline,
                                                  boost::asio::io_context* shared) {
  auto impl = Secured(fd, url.host, url.tls, insecure, deadline, shared);
  if (!impl) return std::unexpected(std::move(impl.error()));
  // Reached only when TLS, or the plain TCP path, succeeded.
  if (auto failure = (*impl)->Upgrade(url, cookie, deadline)) {
    return Dropped(std::move(*impl), std::move(*failure), shared);
  }
  return Session(std::move(*impl));
}

PreparedSession::PreparedSession(std::unique_ptr<Session::Impl> impl) : impl_(std::move(impl)) {}
PreparedSession::PreparedSession(PreparedSession&&) noexcept = default;
PreparedSession& PreparedSession::operator=(PreparedSession&&) noexcept = default;
PreparedSession::~PreparedSession() = default;

std::expected<PreparedSession, DialFailure> PreparedSession::Open(
    http::NativeSocket fd, const std::string& host, bool tls, bool insecure,
    std::chrono::steady_clock::time_point deadline) {
  // A prepared session always gets its own I/O thread.
  auto impl = Secured(fd, host, tls, insecure, deadline, nullptr);
  if (!impl) return std::unexpected(std::move(impl.error()));
  return PreparedSession(std::move(*impl));
}

std::expected<Session, DialFailure> PreparedSession::Upgrade(
    const WebsocketUrl& url, const std::string& cookie,
    std::chrono::steady_clock::time_point deadline) && {
  // The impl is moved out first, so this PreparedSession is empty afterwards whatever the outcome;
  // on failure the impl is destroyed here, joining its thread.
  std::unique_ptr<Session::Impl> impl = std::move(impl_);
  if (auto failure = impl->Upgrade(url, cookie, deadline)) {
    return std::unexpected(std::move(*failure));
  }
  return Session(std::move(impl));
}

}  // namespace corvish::tunnel
