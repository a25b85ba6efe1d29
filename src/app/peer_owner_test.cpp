/*
 * Tests OwnerOfPeer against real loopback sockets. A client that is connected or has only shut its
 * sending side belongs to this user, and a closed one is released. Ends that no connection has
 * give kNone, even when a listener sits on the peer's port.
 */
#include "app/peer_owner.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <functional>

namespace corvish::app {
namespace {

namespace net = boost::asio;
using net::ip::tcp;

tcp::endpoint Loopback(const char* address, unsigned short port) {
  return tcp::endpoint(net::ip::make_address(address), port);
}

TEST(PeerOwner, TellsAClientThatStillHoldsItsSocketFromOneThatClosedIt) {
  struct Case {
    const char* name;
    std::function<void(tcp::socket&)> client_does;
    PeerOwner want;
  };
  // Shutting only the sending side keeps the socket's file open, so it still counts as this
  // user's.
  const Case cases[] = {
      {"connected", [](tcp::socket&) {}, PeerOwner::kThisUser},
      {"sending side shut", [](tcp::socket& c) { c.shutdown(tcp::socket::shutdown_send); },
       PeerOwner::kThisUser},
      {"closed", [](tcp::socket& c) { c.close(); }, PeerOwner::kReleased},
  };
  for (const Case& c : cases) {
    net::io_context io;
    // Port 0 lets the system choose a free port, so the cases do not collide.
    tcp::acceptor listener(io, Loopback("127.0.0.1", 0));
    tcp::socket client(io), accepted(io);
    client.connect(listener.local_endpoint());
    listener.accept(accepted);
    c.client_does(client);
    // The accepted socket's own ends are what is asked about, as a server would ask about its
    // accepted connection.
    auto owner = OwnerOfPeer(accepted.local_endpoint(), accepted.remote_endpoint());
    ASSERT_TRUE(owner) << c.name << ": " << owner.error().Text();
    EXPECT_EQ(*owner, c.want) << c.name;
  }
}

TEST(PeerOwner, OnlyTheConnectionItselfCounts) {
  // Where no connection has the asked ends, the kernel's lookup falls back to a socket
  // listening on the peer's port: a host elsewhere could pick that port as its own.
  net::io_context io;
  tcp::acceptor ours(io, tcp::endpoint(net::ip::address_v4::any(), 0));
  tcp::acceptor unused(io, Loopback("127.0.0.1", 0));
  const unsigned short listening = ours.local_endpoint().port();
  const unsigned short nobody = unused.local_endpoint().port();
  // Closing it leaves a port with no socket at all, which is the second case.
  unused.close();
  for (unsigned short port : {listening, nobody}) {
    auto owner = OwnerOfPeer(Loopback("127.0.0.1", 2222), Loopback("127.0.0.2", port));
    ASSERT_TRUE(owner) << port << ": " << owner.error().Text();
    EXPECT_EQ(*owner, PeerOwner::kNone) << port;
  }
}

}  // namespace
}  // namespace corvish::app
