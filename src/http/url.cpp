#include "http/url.h"

namespace corvish::http {

std::string QueryEscape(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size() + s.size() / 2);
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::string EncodeQuery(const std::map<std::string, std::optional<std::string>>& query) {
  // std::map iterates in byte order of the keys already.
  std::string out;
  for (const auto& [key, value] : query) {
    if (!out.empty()) out += '&';
    out += QueryEscape(key);
    out += '=';
    if (value) out += QueryEscape(*value);
  }
  return out;
}

std::string BuildUrl(std::string_view protocol, std::string_view domain, std::string_view pathname,
                     const std::map<std::string, std::optional<std::string>>& query) {
  std::string url;
  url.reserve(protocol.size() + 3 + domain.size() + pathname.size() + 64);
  url.append(protocol).append("://").append(domain).append(pathname);
  std::string q = EncodeQuery(query);
  if (!q.empty()) {
    url += url.find('?') == std::string::npos ? '?' : '&';
    url += q;
  }
  return url;
}

}  // namespace corvish::http
