#pragma once
// The `forward` command: a local port for ssh clients that cannot run a ProxyCommand. Each
// accepted connection gets a tunnel of its own, as `connect` would open it. The shared
// options (instance, region, credential file, verbose, insecure) are in app/options.h.
#include <cstddef>
#include <cstdint>
#include <string>

namespace corvish::app {

struct ForwardSettings {
  std::string bind = "127.0.0.1";  // an IP address
  std::uint16_t port = 0;          // 0: a free port
  std::size_t max_connections = 64;
  // Also serve connections that another user or machine holds (where the system tells).
  bool allow_other_users = false;
};

// Listens until SIGINT or SIGTERM; then closes every tunnel normally and exits with status
// 0; a second signal ends it at once, with status 1. A failure before the first connection
// is fatal (one line, status 1).
[[noreturn]] void RunForward(const ForwardSettings& settings);

}  // namespace corvish::app
