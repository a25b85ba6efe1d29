#pragma once
// The relay between the SSH client's byte stream and the websocket: standard input to
// binary messages on the calling thread (File2WS), messages to standard output on a
// receive task. Every way out ends the process with status 1.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "common/error.h"
#include "tunnel/session.h"

namespace corvish::tunnel {

// Shared by the sending loop and the receive task; cancelling twice is harmless.
class CancelToken {
 public:
  void Cancel() { cancelled_.store(true); }
  bool Cancelled() const { return cancelled_.load(); }

 private:
  std::atomic<bool> cancelled_{false};
};

// The rules both relays follow (this one on the standard streams, the socket relay for
// `forward`): one read of input, at most this many bytes, becomes one binary message.
inline constexpr std::size_t kMessageBytes = 32768;
inline constexpr const char* kNonBinaryMessage = "non-binary websocket message received";
// The line a receive that ended with `err` is logged with; nothing for the server's close
// with 1000, or for the end of reading that our own close frame brought.
std::optional<std::string> ReceiveFailureText(const Error& err);
// The line a failed close is logged with; nothing when a close frame had already gone out
// (the echo of the server's own close).
std::optional<std::string> CloseFailureText(const Status& closed);

// The sending loop's result when its input ended.
class EndOfInput final : public ErrorDetail {
 public:
  std::string Text() const override { return "EOF"; }
};

// One read of `in_fd` (up to 32 KiB) becomes one binary message, until the token is
// found cancelled at the top of the loop (success), the input ends (EndOfInput), a read
// fails, or a send fails (logged as a warning first). The next read overlaps the send of
// the message before when input is waiting; every way out waits for the sends under way.
// Cancels the token on every way out.
Status File2WS(CancelToken& token, int in_fd, Session& ws);

// Streams each message to `out_fd` as its pieces arrive. Returns (after closing `out_fd`)
// when the server closes with 1000; any other failure or a text message is fatal. A
// failed write to `out_fd` is logged, cancels the token, and the task goes on.
void ReceiveTask(Session& ws, CancelToken& token, int out_fd);

// The whole relay: starts the receive task, runs File2WS here, sends the close frame
// (code 1000, `write_timeout` deadline) when the input ends, then exits with status 1.
// Ignores SIGPIPE so a reader that went away is reported, not silently fatal.
[[noreturn]] void Relay(Session& ws, int in_fd, int out_fd, std::chrono::nanoseconds write_timeout);

}  // namespace corvish::tunnel
