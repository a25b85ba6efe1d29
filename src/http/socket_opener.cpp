#include "http/socket_opener.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <ctime>
#include <memory>
#include <vector>

#include "common/env.h"
#include "common/text.h"
#include "http/system_proxy.h"

namespace corvish::http {
namespace {

constexpr std::string_view kDialerName = "proxy-dialer";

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

std::string_view SchemeOf(std::string_view url) {
  auto pos = url.find("://");
  return pos == std::string_view::npos ? std::string_view() : url.substr(0, pos);
}

bool HasUserInfo(std::string_view url) {
  auto start = url.find("://");
  start = start == std::string_view::npos ? 0 : start + 3;
  auto authority = url.substr(start, url.find_first_of("/?#", start) - start);
  return authority.find('@') != std::string_view::npos;
}

// The system answers with URLs such as "http://host:port", "socks5://host:port" or
// "direct://"; the first one libcurl can use wins.
std::string ProxyFromSystemSettings() {
  for (const std::string& candidate : SystemProxiesFor(std::string(kProxyProbeUrl))) {
    std::string scheme = text::ToLower(SchemeOf(candidate));
    if (scheme == "direct") break;
    if (scheme == "socks") return "socks5" + candidate.substr(5);
    if (scheme == "http" || scheme == "https" || scheme == "socks4" || scheme == "socks4a" ||
        scheme == "socks5" || scheme == "socks5h") {
      return candidate;
    }
  }
  return "";
}

struct CurlCleanup {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

}  // namespace

bool NoProxyMatches(std::string_view no_proxy, std::string_view host, int port) {
  const std::string want = text::ToLower(host);
  while (!no_proxy.empty()) {
    auto comma = no_proxy.find(',');
    std::string entry = text::ToLower(Trim(no_proxy.substr(0, comma)));
    no_proxy = comma == std::string_view::npos ? std::string_view() : no_proxy.substr(comma + 1);
    if (entry.empty()) continue;
    if (entry == "*") return true;
    // An optional ":port" (after "]" for a bracketed IPv6 literal).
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

std::optional<std::string> ProxyFromEnvironment() {
  std::string proxy = FirstSet({"HTTPS_PROXY", "https_proxy"});
  if (proxy.empty()) return std::nullopt;
  if (NoProxyMatches(FirstSet({"NO_PROXY", "no_proxy"}), kProxyProbeHost, 443)) return "";
  return proxy;
}

SocketOpener SocketOpener::FromSystem(std::FILE* diagnostics) {
  SocketOpener opener("", diagnostics);
  opener.Say("no proxy provided, consulting the system's proxy settings");
  // A bypassed environment proxy is an answer too: libproxy would only read the same
  // variables again and may weigh NO_PROXY differently.
  std::optional<std::string> from_env = ProxyFromEnvironment();
  std::string proxy = from_env ? *from_env : ProxyFromSystemSettings();
  if (proxy.empty()) {
    opener.Say("no proxy could be determined, assuming a direct connection");
  } else {
    opener.Say("inferred proxy " + RedactProxyUrl(proxy));
  }
  opener.proxy_url_ = std::move(proxy);
  return opener;
}

void SocketOpener::Say(std::string_view line) const {
  if (diagnostics_ == nullptr) return;
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);
  std::string out = fmt::format("{} {}: {}\n", stamp, kDialerName, line);
  std::fwrite(out.data(), 1, out.size(), diagnostics_);
  std::fflush(diagnostics_);
}

Result<NativeSocket> SocketOpener::Open(const std::string& host, std::uint16_t port,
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
  // An empty proxy stops libcurl from reading the environment on its own, and an empty
  // bypass list from applying NO_PROXY to this host: the bypass lists were weighed once,
  // against the probe site, and the route must be the one the diagnostic lines named.
  curl_easy_setopt(c, CURLOPT_PROXY, proxy_url_.c_str());
  curl_easy_setopt(c, CURLOPT_NOPROXY, "");
  std::string redacted = RedactProxyUrl(proxy_url_);
  if (!proxy_url_.empty()) {
    curl_easy_setopt(c, CURLOPT_HTTPPROXYTUNNEL, 1L);
    std::string scheme = text::ToLower(SchemeOf(proxy_url_));
    bool http_proxy = scheme.empty() || scheme == "http" || scheme == "https";
    if (http_proxy && !HasUserInfo(proxy_url_)) {
      // Without credentials of its own, only the methods that can speak for the logged-in
      // user (Negotiate with a Kerberos ticket, NTLM through the system's single sign-on)
      // get the empty name they need to start; Basic would send an empty name and password
      // and turn the proxy's 407 into a misleading refusal.
      curl_easy_setopt(c, CURLOPT_PROXYAUTH, CURLAUTH_NEGOTIATE | CURLAUTH_NTLM);
      curl_easy_setopt(c, CURLOPT_PROXYUSERPWD, ":");
    } else {
      curl_easy_setopt(c, CURLOPT_PROXYAUTH, CURLAUTH_ANY);
    }
    std::string ca_file = env::Get("SSL_CERT_FILE");
    if (!ca_file.empty()) curl_easy_setopt(c, CURLOPT_PROXY_CAINFO, ca_file.c_str());
    Say("connecting to " + target + " through " + redacted);
  }

  CURLcode rc = curl_easy_perform(c);
  long connect_code = 0;
  curl_easy_getinfo(c, CURLINFO_HTTP_CONNECTCODE, &connect_code);
  if (rc != CURLE_OK) {
    std::string why = RedactProxyUrlsIn(
        errbuf[0] != '\0' ? std::string(errbuf) : curl_easy_strerror(rc), {proxy_url_});
    if (proxy_url_.empty()) return Fail("dial tcp " + target + ": " + why);
    if (connect_code != 0 && connect_code != 200 &&
        why.find(std::to_string(connect_code)) == std::string::npos) {
      why += fmt::format(" (proxy answered {})", connect_code);
    }
    return Fail(fmt::format("proxy {}: {}", redacted, why));
  }
  curl_socket_t sock = CURL_SOCKET_BAD;
  curl_easy_getinfo(c, CURLINFO_ACTIVESOCKET, &sock);
  if (sock == CURL_SOCKET_BAD) return Fail("dial tcp " + target + ": no socket");
  // libcurl closes its own socket on cleanup; the caller gets a copy.
  auto copy = DuplicateSocket(static_cast<NativeSocket>(sock));
  if (!copy) return Fail("dial tcp " + target + ": cannot duplicate the socket");
  if (!proxy_url_.empty()) {
    Say(connect_code != 0 ? fmt::format("proxy answered CONNECT with {}, tunnel open", connect_code)
                          : std::string("tunnel open"));
  }
  return *copy;
}

}  // namespace corvish::http
