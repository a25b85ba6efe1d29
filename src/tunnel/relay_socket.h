#pragma once
// The relay for `forward`: an accepted TCP connection and a session on the same shared
// io_context, with the message and end-of-tunnel rules of the standard-stream relay
// (relay.h), applied to this one connection. It has no thread of its own: every step is a
// handler on that io_context's thread, so many tunnels share one.
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tunnel/session.h"

namespace corvish::tunnel {

struct SocketRelayEnd {
  bool failed = false;  // a fault ended it, not either side closing
  // "end of input", "closed by the gateway", "stopped", or the line of the fault
  std::string reason;
  std::uint64_t up = 0;    // bytes from the client to the gateway
  std::uint64_t down = 0;  // bytes from the gateway to the client
};

// What the client sent before its tunnel was open (at most kMessageBytes): sent first, as
// one message. `ended` when the client's input ended after them.
struct EarlyInput {
  std::vector<char> bytes;
  bool ended = false;
};

class SocketRelay {
 public:
  virtual ~SocketRelay() = default;
  // Ends the tunnel as the end of input does: the close frame (1000), then the end.
  virtual void Stop() = 0;
};

// Starts relaying (on the io_context's thread). `done` runs once there when the tunnel is
// over: the client socket closed and the session gone. `close_timeout` bounds the closing
// handshake (our close frame out, the gateway's answer in), and also how long a client that
// ended its input (a half-close) is still sent what the gateway sends, waiting for the
// gateway's close: the websocket's only end of input is our close frame, and nothing is
// read after it.
std::shared_ptr<SocketRelay> StartSocketRelay(boost::asio::ip::tcp::socket client, Session session,
                                              EarlyInput early,
                                              std::chrono::nanoseconds close_timeout,
                                              std::move_only_function<void(SocketRelayEnd)> done);

}  // namespace corvish::tunnel
