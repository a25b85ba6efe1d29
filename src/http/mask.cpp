#include "http/mask.h"

#include "common/text.h"

namespace corvish::http {

bool IsCredentialHeader(std::string_view name) {
  static constexpr std::string_view kNames[] = {"authorization", "proxy-authorization",
                                                "x-hvn-security-token", "x-hvn-bearer-token"};
  for (auto n : kNames) {
    if (text::EqualsIgnoreCase(name, n)) return true;
  }
  return false;
}

std::string_view ShownHeaderValue(std::string_view name, std::string_view value) {
  return IsCredentialHeader(name) ? kCredentialMask : value;
}

std::string MaskUrl(std::string_view url) {
  size_t q = url.find('?');
  if (q == std::string_view::npos) return std::string(url);
  size_t end = url.find('#', q);
  if (end == std::string_view::npos) end = url.size();
  std::string out(url.substr(0, q + 1));
  size_t pos = q + 1;
  while (pos <= end) {
    size_t amp = url.find('&', pos);
    if (amp == std::string_view::npos || amp > end) amp = end;
    std::string_view pair = url.substr(pos, amp - pos);
    size_t eq = pair.find('=');
    if (pair.substr(0, eq) == "SecurityToken" && eq != std::string_view::npos) {
      out.append(pair.substr(0, eq + 1)).append(kCredentialMask);
    } else {
      out.append(pair);
    }
    if (amp == end) break;
    out += '&';
    pos = amp + 1;
  }
  out.append(url.substr(end));
  return out;
}

std::string RedactProxyUrl(std::string_view url) {
  auto start = url.find("://");
  start = start == std::string_view::npos ? 0 : start + 3;
  // The last "@" ends the user information even when the password holds "/", "?" or "#"
  // unescaped; a setting that does not parse is quoted in error texts as it is.
  auto at = url.rfind('@');
  if (at == std::string_view::npos || at < start) return std::string(url);
  auto colon = url.substr(0, at).find(':', start);
  if (colon == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, colon + 1)) + "xxxxx" + std::string(url.substr(at));
}

std::string RedactProxyUrlsIn(std::string text,
                              std::initializer_list<std::string_view> proxy_urls) {
  for (std::string_view url : proxy_urls) {
    if (url.empty()) continue;
    const std::string shown = RedactProxyUrl(url);
    if (shown == url) continue;
    for (size_t pos = text.find(url); pos != std::string::npos;
         pos = text.find(url, pos + shown.size())) {
      text.replace(pos, url.size(), shown);
    }
  }
  return text;
}

}  // namespace corvish::http
