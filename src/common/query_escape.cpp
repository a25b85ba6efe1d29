/*
 * Form-style query escaping. QueryEscape maps each byte on its own. Join writes a map's pairs in
 * key order as escaped key=value joined by '&', for both value types; ValueText turns an unset
 * value into an empty one.
 */
#include "common/query_escape.h"

namespace corvish::text {
namespace {

bool Unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

std::string_view ValueText(const std::string& v) { return v; }
std::string_view ValueText(const std::optional<std::string>& v) {
  return v ? std::string_view(*v) : std::string_view();
}

template <class Map>
std::string Join(const Map& pairs) {
  std::string out;
  for (const auto& [key, value] : pairs) {
    // The separator goes only between pairs, so an empty map gives "".
    if (!out.empty()) out += '&';
    out += QueryEscape(key);
    out += '=';
    out += QueryEscape(ValueText(value));
  }
  return out;
}

}  // namespace

std::string QueryEscape(std::string_view s) {
  static constexpr char kUpperHex[] = "0123456789ABCDEF";
  std::string out;
  // The reservation suits the common case; escaped bytes can grow the output up to three times the
  // input length.
  out.reserve(s.size() + s.size() / 2);
  for (unsigned char c : s) {
    if (Unreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      // The high nibble comes first, then the low one: 0xC3 becomes "%C3".
      out += kUpperHex[c >> 4];
      out += kUpperHex[c & 0xF];
    }
  }
  return out;
}

std::string EncodeQuery(const std::map<std::string, std::optional<std::string>>& pairs) {
  return Join(pairs);
}

std::string EncodeQuery(const std::map<std::string, std::string>& pairs) { return Join(pairs); }

}  // namespace corvish::text
