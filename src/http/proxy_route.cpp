#include "http/proxy_route.h"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <charconv>
#include <initializer_list>
#include <optional>

#include "common/env.h"
#include "common/text.h"
#include "http/system_proxy.h"

namespace corvish::http {
namespace {

namespace ip = boost::asio::ip;

constexpr std::size_t kMaxRouteEntries = 8;

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string FirstSet(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    std::string value = env::Get(name);
    if (!value.empty()) return value;
  }
  return "";
}

std::optional<ip::address> AddressOf(std::string_view text) {
  boost::system::error_code ec;
  auto address = ip::make_address(std::string(text), ec);
  if (ec) return std::nullopt;
  return address;
}

// "10.0.0.0/8" or "fd00::/8" holding `host`, which must itself be an address.
bool InBlock(std::string_view block, std::string_view host) {
  auto slash = block.find('/');
  std::string_view digits = block.substr(slash + 1);
  unsigned bits = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), bits);
  auto address = AddressOf(host);
  auto base = AddressOf(block.substr(0, slash));
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || !address ||
      !base || address->is_v4() != base->is_v4()) {
    return false;
  }
  auto bytes_of = [](const ip::address& a) {
    std::vector<unsigned char> out;
    if (a.is_v4()) {
      auto b = a.to_v4().to_bytes();
      out.assign(b.begin(), b.end());
    } else {
      auto b = a.to_v6().to_bytes();
      out.assign(b.begin(), b.end());
    }
    return out;
  };
  std::vector<unsigned char> a = bytes_of(*address);
  std::vector<unsigned char> b = bytes_of(*base);
  if (bits > a.size() * 8) return false;
  for (std::size_t i = 0; bits > 0; ++i, bits = bits > 8 ? bits - 8 : 0) {
    unsigned mask = bits >= 8 ? 0xFFu : (0xFFu << (8 - bits)) & 0xFFu;
    if ((a[i] & mask) != (b[i] & mask)) return false;
  }
  return true;
}

bool SameAddress(std::string_view entry, std::string_view host) {
  auto a = AddressOf(entry);
  auto b = AddressOf(host);
  return a && b && *a == *b;
}

// "user:pw@host:port" of "scheme://user:pw@host:port/path" (the scheme may be missing).
std::string_view AuthorityOf(std::string_view url) {
  auto start = url.find("://");
  start = start == std::string_view::npos ? 0 : start + 3;
  return url.substr(start, url.find_first_of("/?#", start) - start);
}

// The system's entries in libcurl's words: "socks" is SOCKS5 there, "direct" no proxy.
std::optional<std::string> CurlProxyOf(const std::string& entry) {
  std::string scheme = text::ToLower(std::string_view(entry).substr(0, entry.find("://")));
  if (entry.find("://") == std::string::npos) return std::nullopt;
  if (scheme == "direct") return std::string();
  if (scheme == "socks") return "socks5" + entry.substr(5);
  static constexpr std::string_view kUsable[] = {"http",    "https",  "socks4",
                                                 "socks4a", "socks5", "socks5h"};
  if (std::find(std::begin(kUsable), std::end(kUsable), scheme) != std::end(kUsable)) {
    return entry;
  }
  return std::nullopt;
}

}  // namespace

bool NoProxyMatches(std::string_view no_proxy, std::string_view host, int port) {
  std::string want = text::ToLower(host);
  if (want.size() > 1 && want.front() == '[' && want.back() == ']') {
    want = want.substr(1, want.size() - 2);
  }
  while (!no_proxy.empty()) {
    auto comma = no_proxy.find(',');
    std::string entry = text::ToLower(Trim(no_proxy.substr(0, comma)));
    no_proxy = comma == std::string_view::npos ? std::string_view() : no_proxy.substr(comma + 1);
    if (entry.empty()) continue;
    if (entry == "*") return true;
    // An optional ":port" (after "]" for a bracketed IPv6 literal; a bare IPv6 literal has
    // more than one colon and no port).
    auto colon = entry.rfind(':');
    auto bracket = entry.rfind(']');
    bool has_port = bracket != std::string::npos
                        ? colon != std::string::npos && colon > bracket
                        : colon != std::string::npos && entry.find(':') == colon;
    if (has_port) {
      if (entry.substr(colon + 1) != std::to_string(port)) continue;
      entry.resize(colon);
    }
    if (entry.size() > 1 && entry.front() == '[' && entry.back() == ']') {
      entry = entry.substr(1, entry.size() - 2);
    }
    if (entry.find('/') != std::string::npos) {
      if (InBlock(entry, want)) return true;
      continue;
    }
    if (SameAddress(entry, want)) return true;
    if (entry.starts_with("*.")) entry.erase(0, 1);
    if (entry.starts_with(".")) {
      if (want.size() > entry.size() && want.ends_with(entry)) return true;
      continue;
    }
    if (want == entry) return true;
    if (want.size() > entry.size() && want.ends_with(entry) &&
        want[want.size() - entry.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

std::string EnvironmentHttpsProxy() { return FirstSet({"HTTPS_PROXY", "https_proxy"}); }

std::vector<std::string> SystemRouteFor(const std::string& url) {
  std::vector<std::string> route;
  for (const std::string& entry : SystemProxiesFor(url)) {
    // A script may name any number of proxies; each dead one costs a connect timeout.
    if (route.size() == kMaxRouteEntries) break;
    auto proxy = CurlProxyOf(entry);
    if (!proxy || std::find(route.begin(), route.end(), *proxy) != route.end()) continue;
    route.push_back(std::move(*proxy));
    // Nothing after a direct connection is ever needed: it is what a failure would fall to.
    if (route.back().empty()) break;
  }
  return route;
}

ProxyRoute TunnelRouteTo(const std::string& host, int port) {
  std::string proxy = EnvironmentHttpsProxy();
  if (!proxy.empty()) {
    if (NoProxyMatches(FirstSet({"NO_PROXY", "no_proxy"}), host, port)) {
      return {{""}, RouteSource::kBypassed};
    }
    return {{proxy}, RouteSource::kEnvironment};
  }
  bool bracket = host.find(':') != std::string::npos;
  std::string url = fmt::format("https://{}{}{}{}/", bracket ? "[" : "", host, bracket ? "]" : "",
                                port == 443 ? "" : ":" + std::to_string(port));
  std::vector<std::string> system = SystemRouteFor(url);
  if (system.empty() || system == std::vector<std::string>{""}) return {{""}, RouteSource::kNone};
  return {std::move(system), RouteSource::kSystem};
}

bool NamesProxyUser(std::string_view proxy_url) {
  return AuthorityOf(proxy_url).find('@') != std::string_view::npos;
}

std::string ProxyAddress(std::string_view proxy_url) {
  std::string_view authority = AuthorityOf(proxy_url);
  auto at = authority.rfind('@');
  return std::string(at == std::string_view::npos ? authority : authority.substr(at + 1));
}

}  // namespace corvish::http
