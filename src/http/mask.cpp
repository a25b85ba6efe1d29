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

}  // namespace corvish::http
