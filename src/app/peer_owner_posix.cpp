#include "app/peer_owner.h"

#if defined(__linux__)
#include <fmt/format.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace corvish::app {

#if defined(__linux__)
namespace {

namespace ip = boost::asio::ip;

// An IPv4 peer of a dual-stack listener shows as ::ffff:a.b.c.d; its own socket is IPv4.
ip::address Plain(const ip::address& a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped()) return ip::make_address_v4(ip::v4_mapped, a.to_v6());
  return a;
}

// An address as inet_diag reports it for a socket of `family`.
ip::address Take(int family, const __be32 (&in)[4]) {
  if (family == AF_INET) {
    ip::address_v4::bytes_type bytes;
    std::memcpy(bytes.data(), in, bytes.size());
    return ip::address_v4(bytes);
  }
  ip::address_v6::bytes_type bytes;
  std::memcpy(bytes.data(), in, bytes.size());
  return Plain(ip::address_v6(bytes));
}

void Put(const ip::address& a, __be32 (&out)[4]) {
  if (a.is_v4()) {
    auto bytes = a.to_v4().to_bytes();
    std::memcpy(out, bytes.data(), bytes.size());
  } else {
    auto bytes = a.to_v6().to_bytes();
    std::memcpy(out, bytes.data(), bytes.size());
  }
}

Error SystemError(const char* what, int err) {
  return Error(fmt::format("socket diagnostics: {}: {}", what, std::strerror(err)));
}

struct Descriptor {
  int fd;
  ~Descriptor() { ::close(fd); }
};

}  // namespace

Result<PeerOwner> OwnerOfPeer(const ip::tcp::endpoint& local, const ip::tcp::endpoint& remote) {
  const ip::address here = Plain(local.address()), there = Plain(remote.address());
  if (here.is_v4() != there.is_v4()) return PeerOwner::kNone;

  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } ask{};
  ask.header.nlmsg_len = sizeof ask;
  ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.header.nlmsg_flags = NLM_F_REQUEST;  // one socket, not a dump
  ask.header.nlmsg_seq = 1;
  inet_diag_req_v2& req = ask.request;
  req.sdiag_family = there.is_v4() ? AF_INET : AF_INET6;
  req.sdiag_protocol = IPPROTO_TCP;
  req.idiag_states = ~0u;
  // The peer's socket: its own end is our remote one.
  req.id.idiag_sport = htons(remote.port());
  req.id.idiag_dport = htons(local.port());
  Put(there, req.id.idiag_src);
  Put(here, req.id.idiag_dst);
  req.id.idiag_cookie[0] = req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  Descriptor nl{::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)};
  if (nl.fd < 0) return Fail(SystemError("socket", errno));
  // The kernel answers at once; the limit only keeps a surprise from stopping the caller.
  timeval limit{2, 0};
  ::setsockopt(nl.fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(nl.fd, &ask, sizeof ask, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) <
      0) {
    return Fail(SystemError("send", errno));
  }
  alignas(nlmsghdr) char answer[8192];
  ssize_t got;
  do {
    got = ::recv(nl.fd, answer, sizeof answer, 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return Fail(SystemError("receive", errno));

  int left = static_cast<int>(got);
  for (auto* h = reinterpret_cast<nlmsghdr*>(answer); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
    if (h->nlmsg_type == NLMSG_ERROR) {
      if (h->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) break;
      int err = -static_cast<const nlmsgerr*>(NLMSG_DATA(h))->error;
      if (err == ENOENT) return PeerOwner::kNone;
      return Fail(SystemError("lookup", err));
    }
    if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
        h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
      continue;
    }
    const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
    // The lookup falls back to a listening socket on the peer's address and port: a host
    // elsewhere may pick its port to match one of ours. Only the connection itself counts.
    // (A dual-stack client socket reports its IPv4 ends as ::ffff:a.b.c.d.)
    bool same = found->idiag_state != TCP_LISTEN && found->id.idiag_sport == req.id.idiag_sport &&
                found->id.idiag_dport == req.id.idiag_dport &&
                Take(found->idiag_family, found->id.idiag_src) == there &&
                Take(found->idiag_family, found->id.idiag_dst) == here;
    if (!same) return PeerOwner::kNone;
    // No file holds it any more: closed, or its process ended.
    if (found->idiag_inode == 0) return PeerOwner::kReleased;
    return found->idiag_uid == ::geteuid() ? PeerOwner::kThisUser : PeerOwner::kOtherUser;
  }
  return Fail(Error("socket diagnostics: an answer without the socket"));
}

#else

Result<PeerOwner> OwnerOfPeer(const boost::asio::ip::tcp::endpoint&,
                              const boost::asio::ip::tcp::endpoint&) {
  return PeerOwner::kNotChecked;
}

#endif

}  // namespace corvish::app
