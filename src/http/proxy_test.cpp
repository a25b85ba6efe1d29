#include "http/proxy.h"

#include <gtest/gtest.h>

#include <map>

#include "http/transport_settings.h"
#include "tests/support/scoped_env.h"

namespace corvish::http {
namespace {

const char* const kProxyVars[] = {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY",
                                  "http_proxy",  "NO_PROXY",    "no_proxy"};

// Each case starts from an environment without proxy variables and leaves it that way.
class ProxyChoice : public ::testing::Test {
 protected:
  void SetUp() override { ClearProxyEnv(); }
  void ClearProxyEnv() {
    for (const char* v : kProxyVars) env_.Unset(v);
  }
  test::ScopedEnv env_;
};

std::string Chosen(const std::string& protocol, const std::string& host, const RuntimeObject& rt) {
  auto p = getHttpProxy(protocol, host, rt);
  if (!p) return "error: " + p.error().Text();
  return *p ? (*p)->url : "direct";
}

TEST_F(ProxyChoice, SettingsThenEnvironmentPerProtocol) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    RuntimeObject rt;
    const char* protocol;
    const char* want;
  } cases[] = {
      {"nothing", {}, {}, "https", "direct"},
      {"https setting", {}, {.HttpsProxy = "http://s:1"}, "https", "http://s:1/"},
      {"https setting beats env",
       {{"HTTPS_PROXY", "http://e:2"}},
       {.HttpsProxy = "http://s:1"},
       "https",
       "http://s:1/"},
      {"empty setting falls back",
       {{"HTTPS_PROXY", "http://e:2"}},
       {.HttpsProxy = ""},
       "https",
       "http://e:2/"},
      {"upper before lower",
       {{"HTTPS_PROXY", "http://u:1"}, {"https_proxy", "http://l:1"}},
       {},
       "https",
       "http://u:1/"},
      {"lower alone", {{"https_proxy", "http://l:1"}}, {}, "https", "http://l:1/"},
      {"https never uses http settings",
       {{"HTTP_PROXY", "http://h:1"}},
       {.HttpProxy = "http://s:1"},
       "https",
       "direct"},
      {"http setting",
       {{"HTTPS_PROXY", "http://e:1"}},
       {.HttpProxy = "http://s:1"},
       "http",
       "http://s:1/"},
      {"http env", {{"http_proxy", "http://l:1"}}, {}, "http", "http://l:1/"},
      {"credentials kept",
       {},
       {.HttpsProxy = "http://user:secret@p:3128"},
       "https",
       "http://user:secret@p:3128/"},
      {"scheme guessed", {}, {.HttpsProxy = "p:3128"}, "https", "http://p:3128/"},
      {"not a url", {}, {.HttpsProxy = "http://[::1"}, "https", "error: "},
      {"unsupported scheme",
       {},
       {.HttpsProxy = "ftp://p:1"},
       "https",
       "error: unsupported proxy scheme \"ftp\""},
  };
  for (const auto& c : cases) {
    for (const auto& [k, v] : c.env) env_.Set(k, v);
    std::string got = Chosen(c.protocol, "api.example", c.rt);
    if (std::string_view(c.want) == "error: ") {
      EXPECT_TRUE(got.starts_with("error: parse \"http://[::1\": ")) << c.name << ": " << got;
    } else {
      EXPECT_EQ(got, c.want) << c.name;
    }
    ClearProxyEnv();
  }
}

TEST_F(ProxyChoice, NoProxyIsAnExactMatch) {
  struct Case {
    const char* no_proxy;
    const char* host;
    bool bypass;
  } cases[] = {
      {"a.example,b.example", "b.example", true},
      {"a.example,b.example", "B.example", false},
      {"a.example,b.example", "b.example:443", false},
      {"a.example, b.example", "b.example", false},
      {"a.example, b.example", " b.example", true},
      {".example", "b.example", false},
      {"*", "b.example", false},
      {"b.example:443", "b.example:443", true},
  };
  for (const auto& c : cases) {
    RuntimeObject rt{.HttpsProxy = "http://p:1", .NoProxy = c.no_proxy};
    EXPECT_EQ(Chosen("https", c.host, rt), c.bypass ? "direct" : "http://p:1/")
        << c.no_proxy << " / " << c.host;
  }
}

TEST_F(ProxyChoice, NoProxySourcesInOrder) {
  RuntimeObject rt{.HttpsProxy = "http://p:1"};
  env_.Set("no_proxy", "h");
  EXPECT_EQ(Chosen("https", "h", rt), "direct");
  env_.Set("NO_PROXY", "other");  // upper case wins when not empty
  EXPECT_EQ(Chosen("https", "h", rt), "http://p:1/");
  rt.NoProxy = "h";  // the setting wins over both
  EXPECT_EQ(Chosen("https", "h", rt), "direct");
  rt.NoProxy = "";  // empty setting falls back
  EXPECT_EQ(Chosen("https", "h", rt), "http://p:1/");
  EXPECT_EQ(getNoProxy("https", rt), (std::vector<std::string>{"other"}));
}

// A setting that does not parse is quoted in the error, which reaches the user's terminal.
TEST_F(ProxyChoice, UnparsableSettingsAreQuotedWithoutTheirPassword) {
  const std::string bad = "http://alice:PASSWORD@bad host:8080";
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    RuntimeObject rt;
  } cases[] = {
      {"https env", {{"HTTPS_PROXY", bad}}, {}},
      {"https setting", {}, {.HttpsProxy = bad}},
      {"socks5 setting", {}, {.Socks5Proxy = bad}},
  };
  for (const auto& c : cases) {
    for (const auto& [k, v] : c.env) env_.Set(k, v);
    auto got = getHttpTransport("https", "api.example", c.rt);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().Text().rfind("parse \"http://alice:xxxxx@bad host:8080\": ", 0), 0u)
        << c.name << ": " << got.error().Text();
    ClearProxyEnv();
  }
}

TEST_F(ProxyChoice, Socks5Url) {
  struct Case {
    const char* setting;
    const char* want;
  } cases[] = {
      {"socks5://127.0.0.1:1080", "socks5h://127.0.0.1:1080/"},
      {"socks5://user:p%40ss@127.0.0.1:1080", "socks5h://user:p%40ss@127.0.0.1:1080/"},
      {"tcp://h:9/ignored?x=1", "socks5h://h:9/"},
  };
  for (const auto& c : cases) {
    auto p = getSocks5Proxy({.Socks5Proxy = c.setting});
    ASSERT_TRUE(p && *p) << c.setting;
    EXPECT_EQ((*p)->url, c.want);
  }
  auto none = getSocks5Proxy({.Socks5Proxy = ""});
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_FALSE(getSocks5Proxy({.Socks5Proxy = "socks5://[::1"}));
}

TEST_F(ProxyChoice, TransportPutsSocksInFrontOfEveryConnection) {
  RuntimeObject rt{.ConnectTimeout = 3, .HttpsProxy = "http://p:1", .Socks5Proxy = "socks5://s:2"};
  auto t = getHttpTransport("https", "api.example", rt);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->proxy, "http://p:1/");
  EXPECT_EQ(t->pre_proxy, "socks5h://s:2/");
  EXPECT_EQ(t->connect_timeout_ms, 3);  // milliseconds towards a SOCKS5 proxy

  rt.NoProxy = "api.example";
  t = getHttpTransport("https", "api.example", rt);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->proxy, "socks5h://s:2/");  // bypass concerns the HTTP proxy only
  EXPECT_EQ(t->pre_proxy, "");

  rt.Socks5Proxy.reset();
  t = getHttpTransport("https", "api.example", rt);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->proxy, "");
  EXPECT_EQ(t->connect_timeout_ms, 3000);  // seconds on direct connections

  rt.Socks5Proxy = "socks5://s:2";
  rt.Socks5NetWork = "udp";
  EXPECT_FALSE(getHttpTransport("https", "api.example", rt));
}

TEST(ClientTag, ConcatenatesTheSettingsAndTheDomain) {
  RuntimeObject rt;
  EXPECT_EQ(getClientTag(rt, "api.example"), "false00api.example");
  rt = {.IgnoreSSL = true,
        .ReadTimeout = 10000,
        .ConnectTimeout = 5,
        .LocalAddr = "127.0.0.1",
        .HttpProxy = "hp",
        .HttpsProxy = "hsp",
        .NoProxy = "np",
        .MaxIdleConns = 7,
        .Key = "k",
        .Cert = "c",
        .CA = "ca",
        .Socks5Proxy = "s5",
        .Socks5NetWork = "tcp"};
  EXPECT_EQ(getClientTag(rt, "d"), "true100005127.0.0.1hphspnps5tcpd");
}

}  // namespace
}  // namespace corvish::http
