#include "http/mask.h"

#include <gtest/gtest.h>

#include <string>

namespace corvish::http {
namespace {

TEST(Mask, CredentialHeadersAnyCase) {
  for (const char* name : {"authorization", "Authorization", "Proxy-Authorization",
                           "proxy-authorization", "x-hvn-security-token", "X-Hvn-Bearer-Token"}) {
    EXPECT_EQ(ShownHeaderValue(name, "secret"), kCredentialMask) << name;
  }
  for (const char* name : {"x-hvn-date", "host", "authorization-x", "x-hvn-accesskey-id"}) {
    EXPECT_EQ(ShownHeaderValue(name, "v"), "v") << name;
  }
}

TEST(Mask, SecurityTokenInQuery) {
  struct Case {
    const char* url;
    const char* want;
  } cases[] = {
      {"https://h/?SecurityToken=abc", "https://h/?SecurityToken=******"},
      {"https://h/p?a=1&SecurityToken=abc&z=2", "https://h/p?a=1&SecurityToken=******&z=2"},
      {"https://h/p?a=1&SecurityToken=", "https://h/p?a=1&SecurityToken=******"},
      {"https://h/p?securitytoken=abc&SecurityTokenX=1",
       "https://h/p?securitytoken=abc&SecurityTokenX=1"},
      {"https://h/SecurityToken=abc", "https://h/SecurityToken=abc"},
      {"https://h/p?x=1&SecurityToken=abc#f", "https://h/p?x=1&SecurityToken=******#f"},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskUrl(c.url), c.want) << c.url;
}

TEST(Mask, ProxyPasswordOnly) {
  struct Case {
    const char* url;
    const char* want;
  } cases[] = {
      {"http://user:secret@proxy:3128", "http://user:xxxxx@proxy:3128"},
      {"socks5h://u:p%40ss@h:1080/x", "socks5h://u:xxxxx@h:1080/x"},
      {"http://user@proxy:3128", "http://user@proxy:3128"},
      {"proxy:3128", "proxy:3128"},
      {"u:p@proxy:3128", "u:xxxxx@proxy:3128"},
      // Settings that do not parse are quoted as they are; the password still goes.
      {"http://alice:PASSWORD@bad host:8080", "http://alice:xxxxx@bad host:8080"},
      {"http://alice:pass/word@proxy:3128", "http://alice:xxxxx@proxy:3128"},
      {"http://alice:p@ss@proxy:3128", "http://alice:xxxxx@proxy:3128"},
  };
  for (const auto& c : cases) EXPECT_EQ(RedactProxyUrl(c.url), c.want) << c.url;
}

TEST(Mask, ProxyUrlsQuotedInAnErrorText) {
  const std::string proxy = "http://u:PASSWORD@bad host:1";
  EXPECT_EQ(RedactProxyUrlsIn("Unsupported proxy syntax in '" + proxy + "' and '" + proxy + "'",
                              {proxy, ""}),
            "Unsupported proxy syntax in 'http://u:xxxxx@bad host:1' and "
            "'http://u:xxxxx@bad host:1'");
  EXPECT_EQ(RedactProxyUrlsIn("nothing quoted", {proxy}), "nothing quoted");
}

}  // namespace
}  // namespace corvish::http
