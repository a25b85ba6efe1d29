/*
 * Joins protocol, domain and path into a URL and appends the encoded query, if there is one.
 */
#include "http/url.h"

#include "common/query_escape.h"

namespace corvish::http {

std::string BuildUrl(std::string_view protocol, std::string_view domain, std::string_view pathname,
                     const std::map<std::string, std::optional<std::string>>& query) {
  std::string url;
  url.reserve(protocol.size() + 3 + domain.size() + pathname.size() + 64);
  url.append(protocol).append("://").append(domain).append(pathname);
  std::string q = text::EncodeQuery(query);
  if (!q.empty()) {
    // Example: path "/p?x=1" with a=1 gives "/p?x=1&a=1".
    url += url.find('?') == std::string::npos ? '?' : '&';
    url += q;
  }
  return url;
}

}  // namespace corvish::http
