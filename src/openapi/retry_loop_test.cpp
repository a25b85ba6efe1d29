/*
 * Tests BuildRuntimeMap. With a default client and empty options every setting takes its default.
 * A set per-call option overrides the client's setting even when it is 0 or empty, and an unset
 * option falls back to the client's.
 */
#include "openapi/retry_loop.h"

#include <gtest/gtest.h>

namespace corvish::openapi::detail {
namespace {

using runtime::Map;
using runtime::Value;

TEST(RuntimeMap, DefaultsWhenNothingIsSet) {
  Client client;
  // The whole map is compared, so any added or renamed key makes this test fail.
  EXPECT_EQ(BuildRuntimeMap(client, {}),
            (Map{{"timeouted", "retry"},
                 {"readTimeout", 0},
                 {"connectTimeout", 0},
                 {"httpProxy", ""},
                 {"httpsProxy", ""},
                 {"noProxy", ""},
                 {"socks5Proxy", ""},
                 {"socks5NetWork", ""},
                 {"maxIdleConns", 0},
                 {"retry", Map{{"retryable", false}, {"maxAttempts", 3}}},
                 {"backoff", Map{{"policy", "no"}, {"period", 1}}},
                 {"ignoreSSL", false}}));
}

TEST(RuntimeMap, ASetOptionWinsEvenWhenZeroOrEmptyElseTheClientsSetting) {
  Client client;
  client.ReadTimeout = 5000;
  client.ConnectTimeout = 7;
  client.HttpProxy = "http://client";
  client.HttpsProxy = "http://client-s";
  client.NoProxy = "client-np";
  client.Socks5Proxy = "socks5://client";
  client.Socks5NetWork = "tcp";
  client.MaxIdleConns = 9;
  http::RuntimeOptions runtime;
  // Among the settings the client also holds, only read timeout, HTTP proxy and socks5 network are
  // set here. The remaining ones should therefore show the client's values.
  runtime.SetReadTimeout(0)
      .SetHttpProxy("")
      .SetSocks5NetWork("udp")
      .SetAutoretry(true)
      .SetMaxAttempts(0)
      .SetBackoffPolicy("")
      .SetBackoffPeriod(0)
      .SetIgnoreSSL(true)
      .SetLocalAddr("10.0.0.1")
      .SetKeepAlive(true);
  Map map = BuildRuntimeMap(client, runtime);
  // The set 0 beats the client's 5000.
  EXPECT_EQ(map.at("readTimeout"), Value(0));
  EXPECT_EQ(map.at("connectTimeout"), Value(7));
  EXPECT_EQ(map.at("httpProxy"), Value(""));
  EXPECT_EQ(map.at("httpsProxy"), Value("http://client-s"));
  EXPECT_EQ(map.at("noProxy"), Value("client-np"));
  EXPECT_EQ(map.at("socks5Proxy"), Value("socks5://client"));
  EXPECT_EQ(map.at("socks5NetWork"), Value("udp"));
  EXPECT_EQ(map.at("maxIdleConns"), Value(9));
  // The map passes maxAttempts 0, an empty policy and period 0 through unchanged, without checking
  // their values.
  EXPECT_EQ(map.at("retry"), Value(Map{{"retryable", true}, {"maxAttempts", 0}}));
  EXPECT_EQ(map.at("backoff"), Value(Map{{"policy", ""}, {"period", 0}}));
  EXPECT_EQ(map.at("ignoreSSL"), Value(true));
  // Local address and keep-alive are not passed on.
  EXPECT_FALSE(map.contains("localAddr"));
  EXPECT_FALSE(map.contains("keepAlive"));
}

}  // namespace
}  // namespace corvish::openapi::detail
