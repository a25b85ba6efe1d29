/*
 * Checks BuildUrl against a table of protocol, domain, path and query cases, comparing each built
 * URL with the expected string.
 */
#include "http/url.h"

#include <gtest/gtest.h>

namespace corvish::http {
namespace {

using Query = std::map<std::string, std::optional<std::string>>;

TEST(BuildUrl, Table) {
  struct Case {
    const char* protocol;
    const char* domain;
    const char* path;
    // A nullopt value still gives "a=" in the URL.
    Query query;
    const char* want;
  } cases[] = {
      {"https", "api.example", "/", {}, "https://api.example/"},
      {"http", "api.example", "", {}, "http://api.example"},
      {"https", "api.example", "/p", {{"b", "2"}, {"a", "x y"}}, "https://api.example/p?a=x+y&b=2"},
      {"https", "api.example", "/p", {{"a", std::nullopt}}, "https://api.example/p?a="},
      {"https", "api.example", "/p?x=1", {{"a", "1"}}, "https://api.example/p?x=1&a=1"},
      // byte order: upper case sorts before lower case
      {"https",
       "h:8443",
       "/",
       {{"b", "1"}, {"B", "2"}, {"a b", "3"}},
       "https://h:8443/?B=2&a+b=3&b=1"},
  };
  for (const auto& c : cases) {
    // The expected URL is printed on failure to tell the rows apart, since each row's want is
    // distinct.
    EXPECT_EQ(BuildUrl(c.protocol, c.domain, c.path, c.query), c.want) << c.want;
  }
}

}  // namespace
}  // namespace corvish::http
