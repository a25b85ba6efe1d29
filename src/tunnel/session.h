#pragma once
// The websocket the tunnel runs on: TLS (plain TCP for ws://) on a socket opened by the
// proxy-aware opener, then the websocket handshake with the token cookie.
//
// One I/O thread owns the stream; the blocking calls below hand their work to it and wait.
// It also reads ahead from the moment the session is open, into a bounded buffer that the
// reading thread drains without a round trip per piece. One thread may write (Write, then
// Close) while another reads (Receive and Consume, or ReadSome); the pongs and close
// echoes the stream sends on its own go out between data messages.
//
// A session may run on an io_context it shares with others instead (`forward`: many
// tunnels, one thread). It then has no thread of its own, reads nothing ahead, and only the
// Async calls serve it, on that io_context's thread.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "common/error.h"
#include "http/native_socket.h"
#include "tunnel/dial_failure.h"
#include "tunnel/received_piece.h"

namespace boost::asio {
class io_context;
}

namespace corvish::tunnel {

struct WebsocketUrl;

// A close frame from the server: "websocket: close 1001 (going away)". A connection that
// ends without one reads as code 1006 with "unexpected EOF".
class CloseError final : public ErrorDetail {
 public:
  CloseError(int code, std::string reason) : code_(code), reason_(std::move(reason)) {}
  int code() const { return code_; }
  std::string Text() const override;

 private:
  int code_;
  std::string reason_;
};

// Close (or a data write) after a close frame already went out, e.g. the echo of the
// server's own close: "websocket: close sent".
class CloseSentError final : public ErrorDetail {
 public:
  std::string Text() const override { return "websocket: close sent"; }
};

struct ReadPiece {
  std::size_t size = 0;       // bytes placed in the buffer
  bool text = false;          // the message is a text message
  bool message_done = false;  // this piece ends its message
};

class Session {
 public:
  // Takes over the socket `fd` for `url` and runs the handshakes on it by `deadline`: TLS for
  // wss (see Dial), then the websocket's with `cookie` as the request's Cookie header. With
  // `shared`, the session runs there (see above); the handshakes do too, so the caller must
  // not be that io_context's thread.
  static std::expected<Session, DialFailure> Open(http::NativeSocket fd, const WebsocketUrl& url,
                                                  const std::string& cookie, bool insecure,
                                                  std::chrono::steady_clock::time_point deadline,
                                                  boost::asio::io_context* shared = nullptr);

  struct Impl;
  explicit Session(std::unique_ptr<Impl> impl);
  Session(Session&&) noexcept;
  Session& operator=(Session&&) noexcept;
  ~Session();

  // Sends one binary message (frames of at most 4096 payload bytes, handed to TLS in one
  // write) and waits until it is on the socket. No deadline.
  Status Write(std::span<const char> message);

  // Write in two halves, so the caller may read its next message while this one goes out:
  // Send hands the message over (its bytes must stay put until WaitSent covers it) and
  // WaitSent waits until at most `max_in_flight` sends are not yet on the socket; when it
  // has to wait, until no more than `resume_at` are, so that a sender ahead of the socket
  // is woken once for several sends rather than for each. Both answer the error of a send
  // that failed, after which nothing more is sent.
  Status Send(std::span<const char> message);
  Status WaitSent(std::size_t max_in_flight, std::size_t resume_at = SIZE_MAX);

  // Waits for bytes read ahead (all of one message; valid until Consume) or the end,
  // which comes once the bytes before it are consumed: server close frames as CloseError,
  // a read ended by our own Close as CloseSentError.
  Result<ReceivedPiece> Receive();
  // Releases the first `n` bytes of the last piece; room made here lets reading go on.
  void Consume(std::size_t n);

  // Receive and Consume through a buffer of the caller's: the next bytes of the current
  // message, or the start of the next one.
  Result<ReadPiece> ReadSome(std::span<char> buffer);

  // Sends a close frame with code 1000 and no reason; gives up after `timeout` (the frame
  // may still be pending then). Does not wait for the server's answer. CloseSentError when
  // the stream is already closing.
  Status Close(std::chrono::nanoseconds timeout);

  // For a session on a shared io_context, called on its thread. Each `done` runs there
  // later, never inside the call.
  //
  // One binary message, as Write frames it; its bytes must stay put until `done`.
  void AsyncSend(std::span<const char> message, std::move_only_function<void(Status)> done);
  // As ReadSome; our own close ends reading with CloseSentError.
  void AsyncReadSome(std::span<char> buffer, std::move_only_function<void(Result<ReadPiece>)> done);
  // The whole closing handshake: the close frame (1000), the server's answer, and the TLS
  // and TCP goodbyes, given up after `timeout`. Fails only when the frame did not go out
  // (CloseSentError when one already had); a server that does not answer in time is no
  // failure of ours.
  void AsyncClose(std::chrono::nanoseconds timeout, std::move_only_function<void(Status)> done);
  // Ends the connection at once, without a close frame. `done` runs once nothing of the
  // session is under way any more; from then on it may be destroyed on that thread.
  void AsyncShutdown(std::move_only_function<void()> done);

 private:
  std::unique_ptr<Impl> impl_;
};

// A session made up to its websocket handshake: the socket and, for wss, TLS with the
// certificate checked as for any dial; nothing else is sent. For a connection opened before
// it is known whether the tunnel will take it. Runs on an I/O thread of its own.
class PreparedSession {
 public:
  // Takes over `fd`, a connection to `host`, and runs TLS on it (when `tls`) by `deadline`.
  static std::expected<PreparedSession, DialFailure> Open(
      http::NativeSocket fd, const std::string& host, bool tls, bool insecure,
      std::chrono::steady_clock::time_point deadline);

  PreparedSession(PreparedSession&&) noexcept;
  PreparedSession& operator=(PreparedSession&&) noexcept;
  ~PreparedSession();

  // The websocket handshake for `url` (the host the connection was made to) with `cookie` as
  // Session::Open sends it, by `deadline`. Uses the connection up, whatever the outcome.
  std::expected<Session, DialFailure> Upgrade(const WebsocketUrl& url, const std::string& cookie,
                                              std::chrono::steady_clock::time_point deadline) &&;

 private:
  explicit PreparedSession(std::unique_ptr<Session::Impl> impl);
  std::unique_ptr<Session::Impl> impl_;
};

}  // namespace corvish::tunnel
