#pragma once
// Who holds the other end of an accepted TCP connection, when that end is a socket of this
// machine: the kernel knows its owner (Linux: the socket diagnostics of netlink). Windows
// does not say.
#include <boost/asio/ip/tcp.hpp>

#include "common/error.h"

namespace corvish::app {

enum class PeerOwner {
  kNotChecked,  // this system has no way to ask
  kNone,        // no socket of this machine has that end: another host's, or gone
  kThisUser,    // a socket of the user running this process
  kOtherUser,   // a socket of another user
  kReleased,    // still known to the kernel, but its process closed it (or ended)
};

// The owner of the socket at the other end of the connection whose own ends are `local`
// and `remote`; an error when the system could not be asked.
Result<PeerOwner> OwnerOfPeer(const boost::asio::ip::tcp::endpoint& local,
                              const boost::asio::ip::tcp::endpoint& remote);

}  // namespace corvish::app
