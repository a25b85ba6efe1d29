#pragma once
// The inside of a Session, shared by its three source files: session.cpp (opening, the
// handshakes and the write path both modes use), session_blocking.cpp (a session on an I/O
// thread of its own, as connect runs it) and session_async.cpp (a session on a shared
// io_context, as forward runs it). Internal to the tunnel library.
#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <type_traits>

#include "tunnel/internal/batching_executor.h"
#include "tunnel/internal/buffered_socket.h"
#include "tunnel/internal/coalescing_stream.h"
#include "tunnel/internal/refusal_tap.h"
#include "tunnel/receive_buffer.h"
#include "tunnel/session.h"
#include "tunnel/ws_url.h"

namespace corvish::tunnel {

namespace internal {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using boost::system::error_code;

inline constexpr std::size_t kFrameBytes = 4096;
// Read ahead for the receive task: room for several TLS records while standard output is
// being written.
inline constexpr std::size_t kReceiveBufferBytes = 256 * 1024;
// Messages handed to the I/O thread and not yet on the socket; Send waits beyond this.
inline constexpr std::size_t kMaxSendsInFlight = 8;

std::string IoText(const error_code& ec);
Error ReadError(const error_code& ec, const websocket::close_reason& reason);
// After a close frame went out (ours or the echo of the server's), the stream refuses
// further writes.
Error WriteError(const error_code& ec, bool open);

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

inline void NoteDirectWrite(WriteWatch& watch) {
  if (watch.on_write) watch.on_write();
}

// What TLS reads from: the socket through a read buffer, so that a download takes one
// system call for what has arrived rather than one per record.
using BufferedTcp = BufferedSocket<TcpStream>;

}  // namespace internal

struct Session::Impl {
  // On a shared io_context: no thread of our own, and no room to read ahead into.
  explicit Impl(boost::asio::io_context* shared);
  virtual ~Impl() { Shutdown(); }

  const std::unique_ptr<boost::asio::io_context> own_io;
  boost::asio::io_context& io;
  // The stream's handlers run in one loop on it (see BatchingExecutor).
  BatchingExecutor executor{io};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work =
      boost::asio::make_work_guard(io);
  ReceiveBuffer incoming;
  std::thread thread;

  // Stops the I/O thread; the stream's owner calls it before the stream goes away.
  void Shutdown();

  // Starts work on the I/O thread and waits for the value it hands to `done`. For the
  // calls made once per session; the data paths avoid its allocations.
  template <class R>
  R Call(const std::function<void(std::function<void(R)>)>& start);

  // The blocking side (session_blocking.cpp).
  Status Send(std::span<const char> message);
  Status WaitSent(std::size_t max_in_flight, std::size_t resume_at);
  void Consume(std::size_t n);
  // The shared loop's side (session_async.cpp): on its thread; `done` runs there once the
  // message is on the socket.
  void AsyncSend(std::span<const char> message, std::move_only_function<void(Status)> done);

  virtual Status Adopt(http::NativeSocket fd) = 0;
  // TLS with `host`'s name checked (nothing for ws), then the websocket handshake; each by
  // its deadline.
  virtual std::optional<DialFailure> Secure(const std::string& host, bool insecure,
                                            std::chrono::steady_clock::time_point deadline) = 0;
  virtual std::optional<DialFailure> Upgrade(const WebsocketUrl& url, const std::string& cookie,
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
  void SendsDone(std::size_t n, std::optional<Error> failure);

 private:
  // The I/O thread: whenever it runs out of ready work, what it read goes to the receive
  // task in one go rather than a wake-up per piece.
  void Run();

  std::mutex send_mu_;
  std::condition_variable send_cv_;
  std::uint64_t sends_queued_ = 0, sends_done_ = 0;
  std::optional<Error> send_failure_;  // the first; every later send fails with it
  bool sender_waiting_ = false;
  std::size_t wake_at_ = 0;  // the sends under way at which the waiting sender goes on
  // AsyncSend's, oldest first; on the I/O thread only.
  std::deque<std::move_only_function<void(Status)>> send_handlers_;
};

template <class R>
R Session::Impl::Call(const std::function<void(std::function<void(R)>)>& start) {
  std::promise<R> promise;
  auto future = promise.get_future();
  boost::asio::post(io, [&] { start([&promise](R r) { promise.set_value(std::move(r)); }); });
  return future.get();
}

namespace internal {

// The websocket over TLS (or plain TCP for ws://). Its members are defined in the file of
// the side that uses them, and instantiated there for both kinds.
template <bool kTls>
class SessionStream final : public Session::Impl {
  using Transport = std::conditional_t<kTls, beast::ssl_stream<BufferedTcp>, TcpStream>;
  using Failure = std::optional<DialFailure>;

 public:
  SessionStream(bool insecure, net::io_context* shared);
  ~SessionStream() override;

  Status Adopt(http::NativeSocket fd) override;
  Failure Secure(const std::string& host, bool insecure,
                 std::chrono::steady_clock::time_point deadline) override;
  Failure Upgrade(const WebsocketUrl& url, const std::string& cookie,
                  std::chrono::steady_clock::time_point deadline) override;
  Status Close(std::chrono::nanoseconds timeout) override;
  void AsyncReadSome(std::span<char> buffer,
                     std::move_only_function<void(Result<ReadPiece>)> done) override;
  void AsyncClose(std::chrono::nanoseconds timeout,
                  std::move_only_function<void(Status)> done) override;
  void AsyncShutdown(std::move_only_function<void()> done) override;

 protected:
  void StartWrite(std::span<const char> message) override;
  void ReadAhead() override;

 private:
  using Layers = RefusalTap<CoalescingStream<Transport>>;

  CoalescingStream<Transport>& coalescing() { return ws_.next_layer().next_layer(); }
  Transport& transport() { return coalescing().next_layer(); }

  void WatchProgress();
  // The layer below wrote up to `written`: the messages that end there are sent.
  void OnProgress(std::uint64_t written, error_code ec);
  // How a read ended. Our own close ends the read; that is no news to report.
  Error ReadEnd(const error_code& ec);
  // Calls `done` once no operation of the stream is under way: after the socket closed,
  // what was pending completes with an error within a few turns of the loop.
  void WhenIdle(std::move_only_function<void()> done);

  void StartTls(const std::string& host, bool insecure,
                std::chrono::steady_clock::time_point deadline,
                const std::function<void(Failure)>& done);
  void StartWebsocketHandshake(const WebsocketUrl& url, const std::string& cookie,
                               std::chrono::steady_clock::time_point deadline,
                               const std::function<void(Failure)>& done);
  std::string TlsErrorText(const error_code& ec);

  net::ssl::context tls_;
  websocket::stream<Layers> ws_;
  websocket::response_type response_;
  // Touched on the I/O thread only.
  bool close_started_ = false;
  int ops_under_way_ = 0;  // reads and closes of the Async calls
  std::array<std::uint64_t, kMaxSendsInFlight> message_ends_{};  // where each send ends
  std::size_t ends_head_ = 0, ends_count_ = 0;
};

}  // namespace internal

}  // namespace corvish::tunnel
