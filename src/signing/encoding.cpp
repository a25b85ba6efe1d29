#include "signing/encoding.h"

#include "common/query_escape.h"

namespace corvish::signing {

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

std::string PercentEncode(std::string_view s) { return ToRfc3986Marks(text::QueryEscape(s)); }

}  // namespace corvish::signing
