#include "http/proxy.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <memory>

#include "common/env.h"
#include "common/redact.h"
#include "common/text.h"
#include "http/mask.h"

namespace corvish::http {
namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

std::optional<std::string> OptionalPart(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* out = nullptr;
  if (curl_url_get(u, part, &out, flags) != CURLUE_OK || out == nullptr) return std::nullopt;
  std::string s(out);
  curl_free(out);
  return s;
}

std::string Part(CURLU* u, CURLUPart part) { return OptionalPart(u, part).value_or(""); }

std::string FirstNonEmpty(const std::optional<std::string>& setting, const char* env_upper,
                          const char* env_lower) {
  if (setting && !setting->empty()) return *setting;
  if (auto v = env::Get(env_upper); !v.empty()) return v;
  return env::Get(env_lower);
}

// A proxy setting as a URL; a missing scheme is guessed as curl does.
Result<UrlHandle> ParseSetting(const std::string& text) {
  UrlHandle u(curl_url());
  if (!u) return Fail("out of memory");
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, text.c_str(),
                              CURLU_NON_SUPPORT_SCHEME | CURLU_GUESS_SCHEME);
  if (rc != CURLUE_OK) {
    return Fail(
        fmt::format("parse {}: {}", text::Quote(RedactProxyUrl(text)), curl_url_strerror(rc)));
  }
  return u;
}

std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t pos = s.find(sep, start);
    out.push_back(s.substr(start, pos - start));
    if (pos == std::string::npos) return out;
    start = pos + 1;
  }
}

}  // namespace

Result<ProxyUrl> ParseProxyUrl(const std::string& text) {
  auto parsed = ParseSetting(text);
  if (!parsed) return Fail(parsed.error());
  CURLU* u = parsed->get();
  ProxyUrl p;
  p.scheme = text::ToLower(Part(u, CURLUPART_SCHEME));
  p.host = Part(u, CURLUPART_HOST);
  p.url = Part(u, CURLUPART_URL);
  p.user = OptionalPart(u, CURLUPART_USER, CURLU_URLDECODE);
  p.password = OptionalPart(u, CURLUPART_PASSWORD, CURLU_URLDECODE);
  if (p.password) redact::Register(*p.password);
  return p;
}

std::vector<std::string> getNoProxy(const std::string& /*protocol*/, const RuntimeObject& rt) {
  std::string text = FirstNonEmpty(rt.NoProxy, "NO_PROXY", "no_proxy");
  if (text.empty()) return {};
  return Split(text, ',');
}

namespace {

bool Bypassed(const std::string& protocol, const std::string& host, const RuntimeObject& rt) {
  for (const auto& entry : getNoProxy(protocol, rt)) {
    if (entry == host) return true;
  }
  return false;
}

std::string NamedProxy(const std::string& protocol, const RuntimeObject& rt) {
  return protocol == "https" ? FirstNonEmpty(rt.HttpsProxy, "HTTPS_PROXY", "https_proxy")
                             : FirstNonEmpty(rt.HttpProxy, "HTTP_PROXY", "http_proxy");
}

}  // namespace

Result<ProxyRoute> ApiRouteTo(const std::string& protocol, const std::string& host,
                              const RuntimeObject& rt) {
  if (Bypassed(protocol, host, rt)) return ProxyRoute{{""}, RouteSource::kBypassed};
  if (!NamedProxy(protocol, rt).empty()) {
    auto proxy = getHttpProxy(protocol, host, rt);
    if (!proxy) return Fail(proxy.error());
    return ProxyRoute{{(*proxy)->url}, RouteSource::kEnvironment};
  }
  // https calls never take the http proxy; but a PAC or WPAD address in it is how libproxy
  // is told to use a script: a system setting, which the tunnel follows too.
  std::string http_proxy = FirstNonEmpty(rt.HttpProxy, "HTTP_PROXY", "http_proxy");
  if (protocol == "https" && !http_proxy.empty() && !http_proxy.starts_with("pac+") &&
      !http_proxy.starts_with("wpad:")) {
    return ProxyRoute{{""}, RouteSource::kNone};
  }
  std::vector<std::string> system = SystemRouteFor(protocol + "://" + host + "/");
  if (system.empty() || system.front().empty()) return ProxyRoute{{""}, RouteSource::kNone};
  return ProxyRoute{std::move(system), RouteSource::kSystem};
}

Result<std::optional<ProxyUrl>> getHttpProxy(const std::string& protocol, const std::string& host,
                                             const RuntimeObject& rt) {
  if (Bypassed(protocol, host, rt)) return std::optional<ProxyUrl>();
  std::string chosen = NamedProxy(protocol, rt);
  if (chosen.empty()) return std::optional<ProxyUrl>();
  auto parsed = ParseProxyUrl(chosen);
  if (!parsed) return Fail(parsed.error());
  static const char* const kSchemes[] = {"http", "https", "socks5", "socks5h"};
  bool known = false;
  for (const char* s : kSchemes) known = known || parsed->scheme == s;
  if (!known) return Fail(fmt::format("unsupported proxy scheme {}", text::Quote(parsed->scheme)));
  return std::optional<ProxyUrl>(std::move(*parsed));
}

Result<std::optional<ProxyUrl>> getSocks5Proxy(const RuntimeObject& rt) {
  if (!rt.Socks5Proxy || rt.Socks5Proxy->empty()) return std::optional<ProxyUrl>();
  auto parsed = ParseSetting(*rt.Socks5Proxy);
  if (!parsed) return Fail(parsed.error());
  CURLU* u = parsed->get();
  // Only host, port and user information count; the proxy resolves destination names.
  curl_url_set(u, CURLUPART_SCHEME, "socks5h", CURLU_NON_SUPPORT_SCHEME);
  curl_url_set(u, CURLUPART_PATH, nullptr, 0);
  curl_url_set(u, CURLUPART_QUERY, nullptr, 0);
  curl_url_set(u, CURLUPART_FRAGMENT, nullptr, 0);
  ProxyUrl p;
  p.scheme = "socks5h";
  p.host = Part(u, CURLUPART_HOST);
  p.url = Part(u, CURLUPART_URL);
  return std::optional<ProxyUrl>(std::move(p));
}

}  // namespace corvish::http
