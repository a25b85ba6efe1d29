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

#include "tunnel/session.h"

namespace corvish::tunnel {

struct SocketRelayEnd {
  bool failed = false;  // a fault ended it, not either side closing
  // "end of input", "closed by the gateway", "stopped", or the line of the fault
  std::string reason;
  std::uint64_t up = 0;    // bytes from the client to the gateway
  std::uint64_t down = 0;  // bytes from the gateway to the client
};

class SocketRelay {
 public:
  virtual ~SocketRelay() = default;
  // Ends the tunnel as the end of input does: the close frame (1000), then the end.
  virtual void Stop() = 0;
};

// Starts relaying (on the io_context's thread). `done` runs once there when the tunnel is
// over: the client socket closed and the session gone. `close_timeout` bounds the closing
// handshake (our close frame out, the gateway's answer in).
std::shared_ptr<SocketRelay> StartSocketRelay(boost::asio::ip::tcp::socket client, Session session,
                                              std::chrono::nanoseconds close_timeout,
                                              std::move_only_function<void(SocketRelayEnd)> done);

}  // namespace corvish::tunnel
