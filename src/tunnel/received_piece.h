#pragma once
// A piece of a received message as the session hands it out.
#include <span>

namespace corvish::tunnel {

// Received bytes, all of one message; the view stays valid until Consume. An empty message
// is one empty piece.
struct ReceivedPiece {
  std::span<const char> bytes;
  bool text = false;          // the message is a text message
  bool message_done = false;  // the view ends its message
};

}  // namespace corvish::tunnel
