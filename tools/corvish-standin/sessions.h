#pragma once
// One coroutine per accepted connection: the HTTPS API, and the websocket gateway
// that bridges an accepted tunnel to a TCP target.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <string>

#include "instance_service.h"

namespace corvish::standin {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

asio::awaitable<void> ServeApi(tcp::socket socket, asio::ssl::context& tls,
                               InstanceService& service);

struct GatewaySettings {
  tcp::endpoint target;  // where accepted tunnels go (an sshd)
  bool reject_handshake = false;
  bool echo_cookie = false;            // the refusal quotes the request's Cookie header
  Scenario fault = Scenario::kNormal;  // one of the gateway faults, or kNormal
  std::size_t fault_after = 0;         // download bytes passed on before the fault
};

asio::awaitable<void> ServeGateway(tcp::socket socket, asio::ssl::context& tls,
                                   InstanceService& service, GatewaySettings settings);

}  // namespace corvish::standin
