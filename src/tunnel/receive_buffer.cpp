/*
 * Implements the ring shared by one filler and one drainer under a single mutex: Space and Commit
 * write at written_ modulo capacity, Wait hands out a view up to the next message end or the
 * ring's wrap, and Consume advances read_ and may tell the caller to resume a paused filler.
 * Positions are 64-bit byte counts, so written_ minus read_ is the fill level without wrap
 * handling.
 */
#include "tunnel/receive_buffer.h"

#include <algorithm>
#include <cassert>

namespace corvish::tunnel {

ReceiveBuffer::ReceiveBuffer(std::size_t capacity)
    : capacity_(capacity), data_(std::make_unique_for_overwrite<char[]>(capacity)) {}

std::span<char> ReceiveBuffer::Space() {
  std::lock_guard lock(mu_);
  std::size_t free = Free();
  if (free == 0 || ends_count_ == kMaxMessageEnds) {
    filler_paused_ = true;
    return {};
  }
  // Example: capacity 1000, written_ 1900, read_ 1500 gives 600 free at offset 900, but only 100
  // are contiguous; the next call starts at 0.
  std::size_t at = static_cast<std::size_t>(written_ % capacity_);
  return {data_.get() + at, std::min(free, capacity_ - at)};
}

void ReceiveBuffer::Commit(std::size_t n, bool message_done, bool text) {
  bool wake;
  {
    std::lock_guard lock(mu_);
    assert(n <= Free());
    written_ += n;
    tail_text_ = text;
    if (message_done) {
      assert(ends_count_ < kMaxMessageEnds);
      ends_[(ends_head_ + ends_count_++) % kMaxMessageEnds] = End{written_, text};
    }
    // Smaller commits do not wake the drainer; they wait for Publish.
    wake = drainer_waiting_ && written_ - read_ >= kWakeBytes;
    if (wake) drainer_waiting_ = false;
  }
  if (wake) ready_.notify_one();
}

void ReceiveBuffer::Publish() {
  bool wake;
  {
    std::lock_guard lock(mu_);
    wake = drainer_waiting_ && (read_ < written_ || ends_count_ > 0);
    if (wake) drainer_waiting_ = false;
  }
  if (wake) ready_.notify_one();
}

void ReceiveBuffer::EndWithError(Error error) {
  {
    std::lock_guard lock(mu_);
    error_ = std::move(error);
    drainer_waiting_ = false;
  }
  ready_.notify_one();
}

Result<ReceivedPiece> ReceiveBuffer::Wait() {
  std::unique_lock lock(mu_);
  for (;;) {
    bool has_end = ends_count_ > 0;
    if (read_ < written_ || has_end) {
      // With no recorded end, the piece runs to written_ with the kind of the unfinished message
      // and ends no message.
      const End end = has_end ? ends_[ends_head_] : End{written_, tail_text_};
      std::size_t at = static_cast<std::size_t>(read_ % capacity_);
      // Capped at the ring's wrap, so a message crossing it comes out in two pieces and only the
      // second ends it.
      piece_size_ = std::min(static_cast<std::size_t>(end.at - read_), capacity_ - at);
      piece_ends_message_ = has_end && read_ + piece_size_ == end.at;
      return ReceivedPiece{{data_.get() + at, piece_size_}, end.text, piece_ends_message_};
    }
    if (error_) return Fail(*error_);
    drainer_waiting_ = true;
    ready_.wait(lock);
  }
}

bool ReceiveBuffer::Consume(std::size_t n) {
  std::lock_guard lock(mu_);
  assert(n <= written_ - read_);
  read_ += n;
  // The end is dropped only when the whole piece that reached it was consumed; a partial consume
  // leaves it for the next Wait.
  if (piece_ends_message_ && n == piece_size_) {
    ends_head_ = (ends_head_ + 1) % kMaxMessageEnds;
    --ends_count_;
  }
  piece_ends_message_ = false;
  // Resume only once there is room worth a read, not for every few bytes.
  if (filler_paused_ && Free() >= capacity_ / 4 && ends_count_ < kMaxMessageEnds) {
    filler_paused_ = false;
    return true;
  }
  return false;
}

}  // namespace corvish::tunnel
