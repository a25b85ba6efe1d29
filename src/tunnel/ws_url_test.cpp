/*
 * Table tests for ParseWebsocketUrl. Accepted URLs check every field of the result, and rejected
 * URLs are grouped by the two error texts the parser can return.
 */
#include "tunnel/ws_url.h"

#include <gtest/gtest.h>

namespace corvish::tunnel {
namespace {

TEST(ParseWebsocketUrl, Parts) {
  struct Case {
    const char* url;
    bool tls;
    const char* host;
    int port;
    const char* authority;
    const char* target;
  } cases[] = {
      {"wss://h.example/proxy/localhost/22x?a=b", true, "h.example", 443, "h.example",
       "/proxy/localhost/22x?a=b"},
      {"ws://127.0.0.1:8080", false, "127.0.0.1", 8080, "127.0.0.1:8080", "/"},
      {"WSS://h:9?q", true, "h", 9, "h:9", "/?q"},
      {"wss://[::1]:8443/p#frag", true, "::1", 8443, "[::1]:8443", "/p"},
      {"wss://user:pw@h/p", true, "h", 443, "h", "/p"},
  };
  for (const auto& c : cases) {
    auto u = ParseWebsocketUrl(c.url);
    // ASSERT ends the test on a failed parse, so the field checks below only read a successful
    // result.
    ASSERT_TRUE(u) << c.url << ": " << u.error().Text();
    EXPECT_EQ(u->tls, c.tls) << c.url;
    EXPECT_EQ(u->host, c.host) << c.url;
    EXPECT_EQ(u->port, c.port) << c.url;
    EXPECT_EQ(u->authority, c.authority) << c.url;
    EXPECT_EQ(u->target, c.target) << c.url;
  }
}

TEST(ParseWebsocketUrl, Rejects) {
  // Each URL here reaches a malformed() branch: a wrong scheme, no "://", an empty host, a blank
  // or CR/LF in the target, or a '[' that is never closed.
  for (const char* url : {"https://h/ide/x", "http://h/", "wss:/h", "wss://", "wss://:443/",
                          "wss://h/a b", "wss://h/a\r\nX-Evil: 1", "wss://[::1/"}) {
    auto u = ParseWebsocketUrl(url);
    ASSERT_FALSE(u) << url;
    EXPECT_EQ(u.error().Text(), "malformed ws or wss URL") << url;
  }
  // These URLs pass the scheme and host checks and fail only at the port conversion: zero, above
  // 65535, and a non-digit.
  for (const char* url : {"wss://h:0/", "wss://h:65536/", "wss://h:x/"}) {
    auto u = ParseWebsocketUrl(url);
    ASSERT_FALSE(u) << url;
    EXPECT_NE(u.error().Text().find("invalid port"), std::string::npos) << url;
  }
}

}  // namespace
}  // namespace corvish::tunnel
