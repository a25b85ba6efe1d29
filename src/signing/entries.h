#pragma once
// The signers read headers, query parameters and a few request fields from whatever map
// and record types the caller holds. They see them through these small views, so they do
// not depend on the transport layer's types and cost one vector per map.
#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvish::signing {

// Name/value pairs in the order the map yielded them; unset values are empty.
using Entries = std::vector<std::pair<std::string_view, std::string_view>>;

// An unset optional string counts as empty.
inline std::string_view Str(const std::optional<std::string>& s) {
  return s ? std::string_view(*s) : std::string_view();
}
inline std::string_view Str(const std::string& s) { return s; }
inline std::string_view Str(std::string_view s) { return s; }

// Any map (or list of pairs) of string keys to strings or optional strings.
template <class Map>
Entries EntriesOf(const Map& map) {
  Entries out;
  out.reserve(map.size());
  for (const auto& [k, v] : map) out.emplace_back(std::string_view(k), Str(v));
  return out;
}

// The four request fields the signers read.
struct RequestView {
  std::string_view method;
  std::string_view pathname;
  Entries headers;
  Entries query;
};

// Works for any record with Method, Pathname, Headers and Query members.
template <class Request>
requires requires(const Request& r) {
  r.Method;
  r.Pathname;
  r.Headers;
  r.Query;
}
RequestView ViewOf(const Request& request) {
  return RequestView{Str(request.Method), Str(request.Pathname), EntriesOf(request.Headers),
                     EntriesOf(request.Query)};
}

}  // namespace corvish::signing
