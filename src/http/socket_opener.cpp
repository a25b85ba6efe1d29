#include "http/socket_opener.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <memory>
#include <mutex>

#include "common/env.h"
#include "http/proxy_auth.h"
#include "http/proxy_error.h"

namespace corvish::http {
namespace {

constexpr std::string_view kDialerName = "proxy-dialer";

struct CurlCleanup {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

bool Unreachable(const Error& e) {
  const auto* proxy = e.As<ProxyError>();
  return proxy != nullptr && proxy->facts().problem == ProxyError::Problem::kUnreachable;
}

std::string RouteStep(const std::string& proxy) {
  return proxy.empty() ? "a direct connection" : RedactProxyUrl(proxy);
}

}  // namespace

struct SocketOpener::Diagnostics {
  std::atomic<bool> told{false};
  std::mutex mu;
  bool holding = false;
  std::string held;
};

SocketOpener::SocketOpener(std::string proxy_url, std::FILE* diagnostics)
    : diagnostics_(diagnostics), told_(std::make_shared<Diagnostics>()) {
  RouteSource source = proxy_url.empty() ? RouteSource::kNone : RouteSource::kEnvironment;
  fixed_route_ = ProxyRoute{{std::move(proxy_url)}, source};
}

SocketOpener SocketOpener::Along(ProxyRoute route, std::FILE* diagnostics) {
  SocketOpener opener("", diagnostics);
  if (route.proxies.empty()) route.proxies.emplace_back();
  opener.fixed_route_ = std::move(route);
  return opener;
}

SocketOpener SocketOpener::FromSystem(std::FILE* diagnostics, Lines lines) {
  SocketOpener opener("", diagnostics);
  opener.fixed_route_.reset();
  opener.told_->holding = lines == Lines::kHeld;
  opener.Say("no proxy provided, consulting the system's proxy settings");
  return opener;
}

ProxyRoute SocketOpener::RouteTo(const std::string& host, std::uint16_t port) const {
  return fixed_route_ ? *fixed_route_ : TunnelRouteTo(host, port);
}

void SocketOpener::ReleaseLines() const {
  std::lock_guard lock(told_->mu);
  told_->holding = false;
  if (diagnostics_ == nullptr || told_->held.empty()) return;
  std::fwrite(told_->held.data(), 1, told_->held.size(), diagnostics_);
  std::fflush(diagnostics_);
  told_->held.clear();
}

void SocketOpener::Say(std::string_view line) const {
  if (diagnostics_ == nullptr) return;
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);
  std::string out = fmt::format("{} {}: {}\n", stamp, kDialerName, line);
  std::lock_guard lock(told_->mu);
  if (told_->holding) {
    told_->held += out;
    return;
  }
  std::fwrite(out.data(), 1, out.size(), diagnostics_);
  std::fflush(diagnostics_);
}

Result<NativeSocket> SocketOpener::Open(const std::string& host, std::uint16_t port,
                                        std::chrono::milliseconds timeout) const {
  auto opened = Connect(host, port, timeout);
  if (!opened) return Fail(opened.error());
  return opened->socket;
}

Result<OpenedConnection> SocketOpener::Connect(const std::string& host, std::uint16_t port,
                                               std::chrono::milliseconds timeout) const {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + timeout;
  ProxyRoute route = RouteTo(host, port);
  if (!fixed_route_ && !told_->told.exchange(true)) {
    if (route.proxies.front().empty()) {
      Say("no proxy could be determined, assuming a direct connection");
    } else {
      Say("inferred proxy " + RedactProxyUrl(route.proxies.front()));
    }
  }
  for (std::size_t i = 0;; ++i) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    auto opened =
        Through(route.proxies[i], host, port, std::max(left, std::chrono::milliseconds(1)));
    if (opened || i + 1 == route.proxies.size() || !Unreachable(opened.error())) return opened;
    Say(fmt::format("{}; trying {}", opened.error().Text(), RouteStep(route.proxies[i + 1])));
  }
}

Result<OpenedConnection> SocketOpener::Through(const std::string& proxy, const std::string& host,
                                               std::uint16_t port,
                                               std::chrono::milliseconds timeout) const {
  const bool bracket = host.find(':') != std::string::npos;
  const std::string target =
      fmt::format("{}{}{}:{}", bracket ? "[" : "", host, bracket ? "]" : "", port);
  const std::string url = "http://" + target + "/";

  std::unique_ptr<CURL, CurlCleanup> curl(curl_easy_init());
  if (!curl) return Fail("dial " + target + ": cannot start libcurl");
  CURL* c = curl.get();
  char errbuf[CURL_ERROR_SIZE] = {};
  long timeout_ms = std::max<long>(1, static_cast<long>(timeout.count()));
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // Only the connection (and the proxy's part of it): no request is sent.
  curl_easy_setopt(c, CURLOPT_CONNECT_ONLY, 1L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeout_ms);
  internal::ApplyProxy(c, proxy);
  std::string redacted = RedactProxyUrl(proxy);
  if (!proxy.empty()) {
    curl_easy_setopt(c, CURLOPT_HTTPPROXYTUNNEL, 1L);
    std::string ca_file = env::Get("SSL_CERT_FILE");
    if (!ca_file.empty()) curl_easy_setopt(c, CURLOPT_PROXY_CAINFO, ca_file.c_str());
    Say("connecting to " + target + " through " + redacted);
  }

  CURLcode rc = curl_easy_perform(c);
  long connect_code = 0;
  curl_easy_getinfo(c, CURLINFO_HTTP_CONNECTCODE, &connect_code);
  if (rc != CURLE_OK) {
    std::string why = RedactProxyUrlsIn(
        errbuf[0] != '\0' ? std::string(errbuf) : curl_easy_strerror(rc), {proxy});
    if (proxy.empty()) {
      return Fail(internal::DirectFailure(rc, "dial tcp " + target + ": " + why));
    }
    // A CONNECT answer other than 200 is the proxy's failure, told by ProxyFailure.
    if (auto failure = internal::ProxyFailure(c, rc, proxy, why)) return Fail(*failure);
    return Fail(fmt::format("proxy {}: {}", redacted, why));
  }
  curl_socket_t sock = CURL_SOCKET_BAD;
  curl_easy_getinfo(c, CURLINFO_ACTIVESOCKET, &sock);
  if (sock == CURL_SOCKET_BAD) return Fail("dial tcp " + target + ": no socket");
  // libcurl closes its own socket on cleanup; the caller gets a copy.
  auto copy = DuplicateSocket(static_cast<NativeSocket>(sock));
  if (!copy) return Fail("dial tcp " + target + ": cannot duplicate the socket");
  if (!proxy.empty()) {
    Say(connect_code != 0 ? fmt::format("proxy answered CONNECT with {}, tunnel open", connect_code)
                          : std::string("tunnel open"));
  }
  return OpenedConnection{*copy, proxy, internal::NegotiatedScheme(c, proxy)};
}

}  // namespace corvish::http
