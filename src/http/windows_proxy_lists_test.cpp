/*
 * Table tests for the Windows proxy and bypass list parsers: each row gives a list and either what
 * ProxiesFromWindowsList returns for it or whether WindowsBypassMatches names the host.
 */
#include <gtest/gtest.h>

#include "http/system_proxy.h"

namespace corvish::http {
namespace {

// The rows cover bare and URL-form entries, both kinds of separator, upper-case scheme names, and
// an empty https= entry, which is skipped along with ftp=.
TEST(WindowsProxyLists, ProxiesForAnHttpsUrl) {
  struct Case {
    const char* list;
    std::vector<std::string> want;
  } cases[] = {
      {"proxy:8080", {"http://proxy:8080"}},
      {"http://proxy:8080", {"http://proxy:8080"}},
      {"http=a:1;https=b:2", {"http://b:2"}},
      // No entry for https: only what applies to every scheme, then SOCKS.
      {"http=a:1;socks=s:1080", {"socks4://s:1080"}},
      {"  a:1  b:2 ;", {"http://a:1", "http://b:2"}},
      {"HTTPS=b:2 socks=s:1 c:3", {"http://b:2", "http://c:3", "socks4://s:1"}},
      {"https=;ftp=f:21", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ProxiesFromWindowsList(c.list), c.want) << c.list;
  }
}

// "*.example.com" does not match "example.com", since the dot after the star must be present;
// "*example.com" does, as the star may match nothing.
TEST(WindowsProxyLists, BypassList) {
  struct Case {
    const char* list;
    const char* host;
    bool bypassed;
  } cases[] = {
      {"<local>", "intranet", true},
      {"<local>", "example.com", false},
      {"*.example.com", "www.example.com", true},
      {"*.example.com", "example.com", false},
      {"*example.com", "example.com", true},
      {"EXAMPLE.COM", "example.com", true},
      {"foo;bar  example.*", "example.com", true},
      {"10.*", "10.1.2.3", true},
      {"10.*", "110.1.2.3", false},
      {"a*b*c", "axxbyyc", true},
      {"a*b*c", "axxbyy", false},
      {"", "example.com", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WindowsBypassMatches(c.list, c.host), c.bypassed) << c.list << " " << c.host;
  }
}

}  // namespace
}  // namespace corvish::http
