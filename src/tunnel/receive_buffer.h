#pragma once
// What the websocket has read ahead for the receive task: a bounded ring that the I/O
// thread fills and the receive task drains, with where each message ends, which messages
// are text, and how the stream ended. The receive task gets views of the ring itself, so each byte
// is copied once on its way from TLS to standard output.
#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include "common/error.h"
#include "tunnel/received_piece.h"

namespace corvish::tunnel {

class ReceiveBuffer {
 public:
  // Message ends waiting to be drained; a filler that meets this many pauses as if full.
  static constexpr std::size_t kMaxMessageEnds = 256;
  // A waiting drainer is woken by Publish, or as soon as this much is ready (a pipe's worth).
  static constexpr std::size_t kWakeBytes = 64 * 1024;

  explicit ReceiveBuffer(std::size_t capacity);

  // Filling side, one thread.
  //
  // Contiguous free space to read into. Empty when the buffer is full: the filler then
  // stops until Consume tells the drainer to resume it.
  std::span<char> Space();
  // `n` bytes of a (text) message were placed at the start of Space(); `message_done` when
  // they end it.
  void Commit(std::size_t n, bool message_done, bool text);
  // Wakes the drainer for whatever was committed. The filler calls it when it has nothing
  // more at hand, so bytes that arrive together are written together.
  void Publish();
  // Nothing follows the committed bytes but the error.
  void EndWithError(Error error);

  // Draining side, one thread.
  //
  // Waits for bytes or the end. The end (the error) comes only after all bytes before it
  // were consumed, and then again on every call.
  Result<ReceivedPiece> Wait();
  // Releases the first `n` bytes of the last piece (all of it moves on to the next message
  // if the piece ended one). True when the filler stopped for room and may go on now: the
  // caller resumes it.
  bool Consume(std::size_t n);

 private:
  std::size_t Free() const { return capacity_ - static_cast<std::size_t>(written_ - read_); }

  const std::size_t capacity_;
  const std::unique_ptr<char[]> data_;

  std::mutex mu_;
  std::condition_variable ready_;
  // Stream positions: bytes ever committed and consumed.
  std::uint64_t written_ = 0;
  std::uint64_t read_ = 0;
  // Where messages end and whether they were text, oldest first (a ring of kMaxMessageEnds).
  struct End {
    std::uint64_t at;
    bool text;
  };
  std::array<End, kMaxMessageEnds> ends_{};
  std::size_t ends_head_ = 0, ends_count_ = 0;
  bool tail_text_ = false;  // the kind of the message whose end is still to come
  // The last piece handed out: its size, and whether it ended its message.
  std::size_t piece_size_ = 0;
  bool piece_ends_message_ = false;
  std::optional<Error> error_;
  bool drainer_waiting_ = false;
  bool filler_paused_ = false;
};

}  // namespace corvish::tunnel
