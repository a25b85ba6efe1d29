/*
 * Windows does not report a peer socket's owner, so the answer is kNotChecked.
 */
#include "app/peer_owner.h"

namespace corvish::app {

Result<PeerOwner> OwnerOfPeer(const boost::asio::ip::tcp::endpoint&,
                              const boost::asio::ip::tcp::endpoint&) {
  return PeerOwner::kNotChecked;
}

}  // namespace corvish::app
