#include "http/mask.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace corvish::http
