#include "http/socket_opener.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "tests/support/peers.h"

namespace corvish::http {
namespace {

using namespace std::chrono_literals;
using test::Process;
using test::TempDir;

TEST(NoProxyMatches, Entries) {
  struct Case {
    const char* list;
    const char* host;
    int port;
    bool match;
  } cases[] = {
      {"", "example.com", 443, false},
      {"*", "example.com", 443, true},
      {"example.com", "example.com", 443, true},
      {"EXAMPLE.com", "example.com", 443, true},
      {"example.com", "www.example.com", 443, true},
      {"ample.com", "example.com", 443, false},
      {".example.com", "example.com", 443, false},
      {".example.com", "www.example.com", 443, true},
      {"*.example.com", "www.example.com", 443, true},
      {"localhost, example.com ", "example.com", 443, true},
      {"example.com:443", "example.com", 443, true},
      {"example.com:8443", "example.com", 443, false},
      {"127.0.0.1,localhost", "example.com", 443, false},
      {"[::1]:443", "::1", 443, true},
      {",,", "example.com", 443, false},
      {"corp.test", "gw.corp.test", 443, true},
      {"xcorp.test", "gw.corp.test", 443, false},
      {"127.0.0.1", "127.0.0.1", 443, true},
      {"127.0.0.0/8", "127.0.0.1", 443, true},
      {"127.0.0.0/8", "128.0.0.1", 443, false},
      {"10.1.0.0/16", "10.1.200.3", 443, true},
      {"10.1.0.0/16", "10.2.0.3", 443, false},
      {"0.0.0.0/0", "192.0.2.1", 443, true},
      {"10.0.0.0/33", "10.0.0.1", 443, false},
      {"10.0.0.0/x", "10.0.0.1", 443, false},
      {"127.0.0.0/8", "localhost", 443, false},
      {"fd00::/8", "fd12::1", 443, true},
      {"fd00::/8", "fe12::1", 443, false},
      {"::1", "::1", 443, true},
      {"0:0::1", "[::1]", 443, true},
      {"127.0.0.0/8:443", "127.0.0.1", 443, true},
      {"gw.corp.test:8443", "gw.corp.test", 8443, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NoProxyMatches(c.list, c.host, c.port), c.match)
        << "list=" << c.list << " host=" << c.host;
  }
}

// Sets (or clears) the proxy variables for one test and puts them back afterwards.
class ProxyEnv {
 public:
  ProxyEnv(std::initializer_list<std::pair<const char*, const char*>> values) {
    for (const char* name : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "NO_PROXY",
                             "no_proxy", "ALL_PROXY", "all_proxy"}) {
      if (const char* old = std::getenv(name)) saved_.emplace_back(name, old);
      unsetenv(name);
    }
    for (auto [name, value] : values) setenv(name, value, 1);
  }
  ~ProxyEnv() {
    for (const char* name : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "NO_PROXY",
                             "no_proxy", "ALL_PROXY", "all_proxy"}) {
      unsetenv(name);
    }
    for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
  }

 private:
  std::vector<std::pair<std::string, std::string>> saved_;
};

// The environment decides before the system; its bypass list is weighed against the tunnel's
// own host, not some other site.
TEST(TunnelRouteTo, EnvironmentAndBypassAgainstTheGateway) {
  struct Case {
    std::initializer_list<std::pair<const char*, const char*>> env;
    const char* host;
    std::vector<std::string> want;
    RouteSource source;
  } cases[] = {
      {{{"HTTPS_PROXY", "http://a:1"}}, "gw.corp.test", {"http://a:1"}, RouteSource::kEnvironment},
      {{{"https_proxy", "http://b:2"}}, "gw.corp.test", {"http://b:2"}, RouteSource::kEnvironment},
      {{{"HTTPS_PROXY", "http://a:1"}, {"https_proxy", "http://b:2"}},
       "gw.corp.test",
       {"http://a:1"},
       RouteSource::kEnvironment},
      {{{"HTTPS_PROXY", "http://a:1"}, {"NO_PROXY", "gw.corp.test"}},
       "gw.corp.test",
       {""},
       RouteSource::kBypassed},
      {{{"HTTPS_PROXY", "http://a:1"}, {"no_proxy", ".corp.test"}},
       "gw.corp.test",
       {""},
       RouteSource::kBypassed},
      {{{"HTTPS_PROXY", "http://a:1"}, {"NO_PROXY", "127.0.0.0/8"}},
       "127.0.0.1",
       {""},
       RouteSource::kBypassed},
      // An entry for some unrelated site leaves the tunnel on the proxy.
      {{{"HTTPS_PROXY", "http://a:1"}, {"NO_PROXY", "example.com"}},
       "gw.corp.test",
       {"http://a:1"},
       RouteSource::kEnvironment},
      {{{"HTTPS_PROXY", "http://a:1"}, {"NO_PROXY", "*"}},
       "gw.corp.test",
       {""},
       RouteSource::kBypassed},
  };
  for (const auto& c : cases) {
    ProxyEnv env(c.env);
    ProxyRoute route = TunnelRouteTo(c.host, 443);
    EXPECT_EQ(route.proxies, c.want) << c.host;
    EXPECT_EQ(route.source, c.source) << c.host;
  }
}

std::string Capture(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  return out;
}

TEST(SocketOpenerFromSystem, SaysWhatItFoundWithoutThePassword) {
  {
    ProxyEnv env({{"HTTPS_PROXY", "http://user:secret@127.0.0.1:9"}});
    std::FILE* diag = std::tmpfile();
    SocketOpener opener = SocketOpener::FromSystem(diag);
    EXPECT_EQ(opener.RouteTo("gw.corp.test", 443).proxies,
              std::vector<std::string>{"http://user:secret@127.0.0.1:9"});
    EXPECT_FALSE(opener.Open("gw.corp.test", 443, 5s));
    std::string lines = Capture(diag);
    std::fclose(diag);
    EXPECT_NE(lines.find("proxy-dialer: no proxy provided"), std::string::npos) << lines;
    EXPECT_NE(lines.find("proxy-dialer: inferred proxy http://user:xxxxx@127.0.0.1:9\n"),
              std::string::npos)
        << lines;
    EXPECT_EQ(lines.find("secret"), std::string::npos) << lines;
    // "2024/05/01 10:00:00 proxy-dialer: ..."
    ASSERT_GT(lines.size(), 20u);
    EXPECT_EQ(lines[4], '/');
    EXPECT_EQ(lines[10], ' ');
    EXPECT_EQ(lines[19], ' ');
  }
  {
    ProxyEnv env({{"HTTPS_PROXY", "http://127.0.0.1:9"}, {"NO_PROXY", "*"}});
    std::FILE* diag = std::tmpfile();
    SocketOpener opener = SocketOpener::FromSystem(diag);
    EXPECT_EQ(opener.RouteTo("gw.corp.test", 443).proxies, std::vector<std::string>{""});
    EXPECT_FALSE(opener.Open("127.0.0.1", static_cast<std::uint16_t>(test::FreePort()), 5s));
    std::string lines = Capture(diag);
    std::fclose(diag);
    EXPECT_NE(lines.find("no proxy could be determined, assuming a direct connection"),
              std::string::npos)
        << lines;
  }
}

// A TCP peer on loopback that answers each connection's first bytes with "pong:" + them.
class EchoTarget {
 public:
  EchoTarget() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd_, 8);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        int c = accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        char buf[256];
        ssize_t n = read(c, buf, sizeof buf);
        if (n > 0) {
          std::string answer = "pong:" + std::string(buf, n);
          (void)!write(c, answer.data(), answer.size());
        }
        close(c);
      }
    });
  }
  ~EchoTarget() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  int port() const { return port_; }

 private:
  int fd_;
  int port_;
  std::thread thread_;
};

// Writes "ping" on the opened socket and reads the answer back.
std::string PingThrough(int fd) {
  EXPECT_EQ(write(fd, "ping", 4), 4);
  std::string got;
  char buf[64];
  while (got.size() < 9) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) break;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, n);
  }
  close(fd);
  return got;
}

TEST(SocketOpener, Direct) {
  EchoTarget target;
  SocketOpener opener("");
  auto fd = opener.Open("127.0.0.1", target.port(), 10s);
  ASSERT_TRUE(fd) << fd.error().Text();
  EXPECT_EQ(PingThrough(*fd), "pong:ping");
}

TEST(SocketOpener, DirectRefused) {
  SocketOpener opener("");
  auto fd = opener.Open("127.0.0.1", test::FreePort(), 10s);
  ASSERT_FALSE(fd);
  EXPECT_NE(fd.error().Text().find("dial tcp 127.0.0.1:"), std::string::npos) << fd.error().Text();
}

class Tinyproxy {
 public:
  explicit Tinyproxy(const TempDir& dir) : port_(test::FreePort()) {
    test::WriteFile(dir / "tinyproxy.conf",
                    "Port " + std::to_string(port_) +
                        "\nListen 127.0.0.1\nTimeout 60\nBasicAuth user secret\n"
                        "Allow 127.0.0.1\nLogLevel Info\nLogFile \"" +
                        dir / "tinyproxy.log" + "\"\n");
    process_ = std::make_unique<Process>(
        std::vector<std::string>{"tinyproxy", "-d", "-c", dir / "tinyproxy.conf"});
    EXPECT_TRUE(test::WaitForPort(port_));
  }
  int port() const { return port_; }

 private:
  int port_;
  std::unique_ptr<Process> process_;
};

TEST(SocketOpener, ThroughHttpProxyWithBasicAuth) {
  TempDir dir;
  Tinyproxy proxy(dir);
  EchoTarget target;
  std::FILE* diag = std::tmpfile();
  SocketOpener opener("http://user:secret@127.0.0.1:" + std::to_string(proxy.port()), diag);
  auto fd = opener.Open("127.0.0.1", target.port(), 10s);
  ASSERT_TRUE(fd) << fd.error().Text();
  EXPECT_EQ(PingThrough(*fd), "pong:ping");
  std::string lines = Capture(diag);
  std::fclose(diag);
  EXPECT_NE(lines.find("proxy answered CONNECT with 200"), std::string::npos) << lines;
  EXPECT_EQ(lines.find("secret"), std::string::npos) << lines;
  std::string log = test::ReadFile(dir / "tinyproxy.log");
  EXPECT_NE(log.find("CONNECT"), std::string::npos) << log;
}

TEST(SocketOpener, SchemelessProxyIsHttp) {
  TempDir dir;
  Tinyproxy proxy(dir);
  EchoTarget target;
  SocketOpener opener("user:secret@127.0.0.1:" + std::to_string(proxy.port()));
  auto fd = opener.Open("127.0.0.1", target.port(), 10s);
  ASSERT_TRUE(fd) << fd.error().Text();
  EXPECT_EQ(PingThrough(*fd), "pong:ping");
}

TEST(SocketOpener, RefusedConnectNamesTheStatusButNotThePassword) {
  TempDir dir;
  Tinyproxy proxy(dir);
  EchoTarget target;
  struct Case {
    std::string creds;
    int status;  // tinyproxy answers a wrong password with 401
  } cases[] = {{"", 407}, {"user:wrong@", 401}};
  for (const auto& c : cases) {
    SocketOpener opener("http://" + c.creds + "127.0.0.1:" + std::to_string(proxy.port()));
    auto fd = opener.Open("127.0.0.1", target.port(), 10s);
    ASSERT_FALSE(fd);
    EXPECT_NE(fd.error().Text().find("CONNECT tunnel failed, response " + std::to_string(c.status)),
              std::string::npos)
        << c.creds << ": " << fd.error().Text();
    EXPECT_EQ(fd.error().Text().find("wrong"), std::string::npos) << fd.error().Text();
  }
}

TEST(SocketOpener, UnparsableProxyIsQuotedWithoutThePassword) {
  SocketOpener opener("http://alice:PASSWORD@bad host:8080");
  auto fd = opener.Open("127.0.0.1", 9, 10s);
  ASSERT_FALSE(fd);
  EXPECT_NE(fd.error().Text().find("alice:xxxxx@"), std::string::npos) << fd.error().Text();
  EXPECT_EQ(fd.error().Text().find("PASSWORD"), std::string::npos) << fd.error().Text();
}

// A route given to the opener is the route taken: libcurl must not weigh NO_PROXY again.
TEST(SocketOpener, NoProxyNamingTheTargetStillGoesThroughTheChosenProxy) {
  TempDir dir;
  Tinyproxy proxy(dir);
  EchoTarget target;
  ProxyEnv env({{"NO_PROXY", "127.0.0.1,localhost"}, {"no_proxy", "127.0.0.1,localhost"}});
  std::FILE* diag = std::tmpfile();
  SocketOpener opener("http://user:secret@127.0.0.1:" + std::to_string(proxy.port()), diag);
  auto fd = opener.Open("127.0.0.1", target.port(), 10s);
  ASSERT_TRUE(fd) << fd.error().Text();
  EXPECT_EQ(PingThrough(*fd), "pong:ping");
  std::string lines = Capture(diag);
  std::fclose(diag);
  EXPECT_NE(lines.find("proxy answered CONNECT with 200"), std::string::npos) << lines;
  std::string log = test::ReadFile(dir / "tinyproxy.log");
  EXPECT_NE(log.find("CONNECT 127.0.0.1:" + std::to_string(target.port())), std::string::npos)
      << log;
}

// A system route such as "PROXY down:1; PROXY up:2; DIRECT": an unreachable proxy gives
// way to the next entry; one that answers but refuses ends the attempt.
TEST(SocketOpener, TriesTheRouteInOrderPastUnreachableProxies) {
  TempDir dir;
  Tinyproxy proxy(dir);
  EchoTarget target;
  const std::string dead = "http://127.0.0.1:" + std::to_string(test::FreePort());
  const std::string up = "http://user:secret@127.0.0.1:" + std::to_string(proxy.port());
  struct Case {
    std::vector<std::string> route;
    bool opens;
    std::string via;
  } cases[] = {
      {{dead, up, ""}, true, up},
      {{dead, ""}, true, ""},
      {{dead}, false, ""},
      // A refusal is an answer: the direct entry after it is not tried.
      {{"http://user:wrong@127.0.0.1:" + std::to_string(proxy.port()), ""}, false, ""},
  };
  for (const auto& c : cases) {
    std::FILE* diag = std::tmpfile();
    auto opened = SocketOpener::Along({c.route, RouteSource::kSystem}, diag)
                      .Connect("127.0.0.1", target.port(), 10s);
    std::string lines = Capture(diag);
    std::fclose(diag);
    ASSERT_EQ(opened.has_value(), c.opens) << lines;
    EXPECT_EQ(lines.find("secret"), std::string::npos) << lines;
    if (!c.opens) continue;
    EXPECT_EQ(opened->proxy, c.via);
    EXPECT_EQ(PingThrough(opened->socket), "pong:ping");
    EXPECT_NE(lines.find("; trying "), std::string::npos) << lines;
  }
}

TEST(SocketOpener, ThroughSocks5WithPassword) {
  int port = test::FreePort();
  Process socks(
      {"microsocks", "-i", "127.0.0.1", "-p", std::to_string(port), "-u", "user", "-P", "secret"});
  ASSERT_TRUE(test::WaitForPort(port));
  EchoTarget target;
  for (std::string scheme : {"socks5", "socks5h"}) {
    SocketOpener opener(scheme + "://user:secret@127.0.0.1:" + std::to_string(port));
    auto fd = opener.Open(scheme == "socks5h" ? "localhost" : "127.0.0.1", target.port(), 10s);
    ASSERT_TRUE(fd) << scheme << ": " << fd.error().Text();
    EXPECT_EQ(PingThrough(*fd), "pong:ping") << scheme;
  }
  SocketOpener wrong("socks5://user:nope@127.0.0.1:" + std::to_string(port));
  auto fd = wrong.Open("127.0.0.1", target.port(), 10s);
  ASSERT_FALSE(fd);
  EXPECT_EQ(fd.error().Text().find("nope"), std::string::npos) << fd.error().Text();
}

}  // namespace
}  // namespace corvish::http
