#include "http/proxy_auth.h"

#include <fmt/format.h>

#include <memory>
#include <string_view>
#include <utility>

#include "common/text.h"
#include "http/mask.h"
#include "http/proxy_error.h"
#include "http/proxy_route.h"

namespace corvish::http {
namespace {

// libcurl's bits for ours, in libcurl's own order of preference: among the schemes a proxy
// offers, libcurl uses the first one of this table.
constexpr std::pair<unsigned long, ProxyScheme> kCurlSchemes[] = {
    {CURLAUTH_NEGOTIATE, kSchemeNegotiate},
    {CURLAUTH_DIGEST, kSchemeDigest},
    {CURLAUTH_NTLM, kSchemeNtlm},
    {CURLAUTH_BASIC, kSchemeBasic},
};

constexpr std::pair<ProxyScheme, std::string_view> kSchemeNames[] = {
    {kSchemeNegotiate, "Negotiate"},
    {kSchemeDigest, "Digest"},
    {kSchemeNtlm, "NTLM"},
    {kSchemeBasic, "Basic"},
};

std::string_view SchemeOf(std::string_view url) {
  auto pos = url.find("://");
  return pos == std::string_view::npos ? std::string_view() : url.substr(0, pos);
}

bool IsHttpProxy(const std::string& url) {
  std::string scheme = text::ToLower(SchemeOf(url));
  return scheme.empty() || scheme == "http" || scheme == "https";
}

// With a user and password of its own, any scheme the proxy offers; without, only those that
// speak for the logged-in user. Basic or Digest with an empty name would turn the proxy's 407
// into a misleading refusal. NTLM through a helper program is never allowed: it runs a command.
unsigned long AllowedSchemes(const std::string& url) {
  unsigned long sso = CURLAUTH_NEGOTIATE | CURLAUTH_NTLM;
  return NamesProxyUser(url) ? sso | CURLAUTH_DIGEST | CURLAUTH_BASIC : sso;
}

unsigned OursOf(unsigned long curl_bits) {
  unsigned out = 0;
  for (auto [bit, ours] : kCurlSchemes) {
    if ((curl_bits & bit) != 0) out |= ours;
  }
  return out;
}

}  // namespace

std::string SchemeNames(unsigned schemes) {
  std::string out;
  for (auto [bit, name] : kSchemeNames) {
    if ((schemes & bit) == 0) continue;
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out.empty() ? "none" : out;
}

namespace internal {

void ApplyProxy(CURL* c, const std::string& proxy_url) {
  // An empty proxy keeps libcurl from reading the environment on its own, and an empty bypass
  // list from applying NO_PROXY again: the route was chosen before, and must be the one told.
  curl_easy_setopt(c, CURLOPT_PROXY, proxy_url.c_str());
  curl_easy_setopt(c, CURLOPT_NOPROXY, "");
  if (proxy_url.empty() || !IsHttpProxy(proxy_url)) return;
  // Several schemes at once: libcurl sends nothing until the proxy's 407 says what it takes.
  curl_easy_setopt(c, CURLOPT_PROXYAUTH, AllowedSchemes(proxy_url));
  // The empty name lets Negotiate and NTLM start with the logged-in user's identity.
  if (!NamesProxyUser(proxy_url)) curl_easy_setopt(c, CURLOPT_PROXYUSERPWD, ":");
}

unsigned NegotiatedScheme(CURL* c, const std::string& proxy_url) {
  if (proxy_url.empty() || !IsHttpProxy(proxy_url)) return 0;
  long offered = 0;
  curl_easy_getinfo(c, CURLINFO_PROXYAUTH_AVAIL, &offered);
  unsigned long usable = static_cast<unsigned long>(offered) & AllowedSchemes(proxy_url);
  for (auto [bit, ours] : kCurlSchemes) {
    if ((usable & bit) != 0) return ours;
  }
  return 0;
}

std::optional<Error> ProxyFailure(CURL* c, CURLcode rc, const std::string& proxy_url,
                                  const std::string& why) {
  if (proxy_url.empty()) return std::nullopt;
  long status = 0;
  long offered = 0;
  curl_easy_getinfo(c, CURLINFO_HTTP_CONNECTCODE, &status);
  curl_easy_getinfo(c, CURLINFO_PROXYAUTH_AVAIL, &offered);
  ProxyError::Facts facts;
  facts.proxy = RedactProxyUrl(proxy_url);
  facts.status = status;
  facts.offered = IsHttpProxy(proxy_url) ? OursOf(static_cast<unsigned long>(offered)) : 0;
  facts.had_credentials = NamesProxyUser(proxy_url);
  std::string text;
  // Some proxies answer a wrong password with 401 rather than 407.
  if (status == 407 || status == 401) {
    facts.problem = ProxyError::Problem::kAuthentication;
    text = fmt::format("proxy {}: proxy authentication failed (the proxy offers {}): {}",
                       facts.proxy, SchemeNames(facts.offered), why);
  } else if (status != 0 && status != 200) {
    facts.problem = ProxyError::Problem::kRefused;
    text = fmt::format("proxy {}: {}", facts.proxy, why);
    if (why.find(std::to_string(status)) == std::string::npos) {
      text += fmt::format(" (proxy answered {})", status);
    }
  } else if (rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_PROXY) {
    facts.problem = ProxyError::Problem::kUnreachable;
    text = fmt::format("proxy {}: {}", facts.proxy, why);
  } else if (rc == CURLE_PROXY) {
    facts.problem = ProxyError::Problem::kRefused;
    text = fmt::format("proxy {}: {}", facts.proxy, why);
  } else {
    return std::nullopt;
  }
  return Error(std::make_shared<ProxyError>(std::move(facts), std::move(text)));
}

Error DirectFailure(CURLcode rc, std::string text) {
  using Problem = DirectError::Problem;
  Problem problem = rc == CURLE_COULDNT_CONNECT      ? Problem::kNoConnection
                    : rc == CURLE_OPERATION_TIMEDOUT ? Problem::kTimedOut
                                                     : Problem::kOther;
  return Error(std::make_shared<DirectError>(problem, std::move(text)));
}

}  // namespace internal
}  // namespace corvish::http
