#include "signing/encoding.h"

namespace corvish::signing {
namespace {

constexpr char kUpperHex[] = "0123456789ABCDEF";

bool Unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

}  // namespace

std::string QueryEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size() + s.size() / 2);
  for (unsigned char c : s) {
    if (Unreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kUpperHex[c >> 4];
      out += kUpperHex[c & 15];
    }
  }
  return out;
}

std::string ToRfc3986Marks(std::string_view s) {
  // One pass gives the same text as the three replacements done one after the other:
  // none of the inserted texts can form or break a later pattern.
  std::string out;
  out.reserve(s.size() + 8);
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+') {
      out += "%20";
    } else if (c == '*') {
      out += "%2A";
    } else if (c == '%' && s.substr(i, 3) == "%7E") {
      out += '~';
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::string PercentEncode(std::string_view s) { return ToRfc3986Marks(QueryEscape(s)); }

}  // namespace corvish::signing
