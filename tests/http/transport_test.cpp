// Proxies, TLS settings and time limits, each against the real peer a user would meet.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "http/request.h"
#include "tests/http/http_test_util.h"
#include "tests/http/peers_http.h"

namespace corvish::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class TransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearProxyEnv(env_);
    env_.Set("SSL_CERT_FILE", peers_.ca.ca_pem);
  }
  std::string Tinyproxy(const std::string& creds = "user:secret@") {
    return "http://" + creds + "127.0.0.1:" + std::to_string(peers_.TinyproxyPort());
  }
  std::string Socks(const std::string& creds = "suser:spass@") {
    return "socks5://" + creds + "127.0.0.1:" + std::to_string(peers_.MicrosocksPort());
  }
  // A request through the proxy shows twice in its log: the first try carries no credentials,
  // and the proxy's 407 names the scheme it takes.
  static constexpr size_t kTriesPerRequest = 2;
  // Counts how often `needle` appears in the tinyproxy log.
  size_t ProxyLogCount(const std::string& needle) const {
    std::string log = peers_.TinyproxyLog();
    size_t n = 0;
    for (size_t pos = log.find(needle); pos != std::string::npos; pos = log.find(needle, pos + 1)) {
      ++n;
    }
    return n;
  }
  HttpPeers& peers_ = HttpPeers::Get();
  ScopedEnv env_;
};

// ---- HTTP proxy ----------------------------------------------------------------------

TEST_F(TransportTest, HttpRequestThroughProxyWithBasicCredentials) {
  http::RuntimeObject rt = FreshRuntime();
  rt.HttpProxy = Tinyproxy();
  http::Request req = Get(peers_.HttpHost(), "/via-proxy-http", "http");
  req.Headers["authorization"] = "for-the-server";
  auto res = http::DoRequest(req, rt);
  ASSERT_TRUE(res) << res.error().Text();
  EXPECT_EQ(res->StatusCode, 200);
  EXPECT_EQ(ProxyLogCount("GET http://" + peers_.HttpHost() + "/via-proxy-http"), kTriesPerRequest);
  auto recs = peers_.Records("/via-proxy-http");
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_FALSE(recs[0].HasHeaderIgnoringCase("Proxy-Authorization"));
  EXPECT_THAT(recs[0].Values("authorization"), ::testing::ElementsAre("for-the-server"));
}

TEST_F(TransportTest, HttpsRequestTunnelsThroughProxy) {
  http::RuntimeObject rt = FreshRuntime();
  rt.HttpsProxy = Tinyproxy();
  http::Request req = Get(peers_.HttpsHost(), "/via-proxy-https");
  auto res = http::DoRequest(req, rt);
  ASSERT_TRUE(res) << res.error().Text();
  EXPECT_EQ(ProxyLogCount("CONNECT " + peers_.HttpsHost()), kTriesPerRequest);
  auto recs = peers_.Records("/via-proxy-https");
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_FALSE(recs[0].HasHeaderIgnoringCase("Proxy-Authorization"));
}

TEST_F(TransportTest, ProxyRefusesWrongCredentials) {
  http::RuntimeObject rt = FreshRuntime();
  rt.HttpsProxy = Tinyproxy("user:wrong@");
  http::Request req = Get(peers_.HttpsHost(), "/proxy-refused");
  auto res = http::DoRequest(req, rt);
  ASSERT_FALSE(res);
  EXPECT_THAT(res.error().Text(),
              ::testing::ContainsRegex("CONNECT tunnel failed, response 40[17]"));
  EXPECT_THAT(res.error().Text(), Not(HasSubstr("wrong")));

  // A plain http request gets the proxy's answer as a response.
  rt = FreshRuntime();
  rt.HttpProxy = Tinyproxy("");
  http::Request plain = Get(peers_.HttpHost(), "/proxy-refused", "http");
  auto res2 = http::DoRequest(plain, rt);
  ASSERT_TRUE(res2) << res2.error().Text();
  EXPECT_EQ(res2->StatusCode, 407);
  EXPECT_TRUE(peers_.Records("/proxy-refused").empty());
}

// A client handed a proxy setting as it is (the credential exchanges do so) hears about it
// from libcurl in words that quote it.
TEST_F(TransportTest, ProxySettingQuotedByTheLayerWithoutItsPassword) {
  http::Transport t;
  t.proxy = "http://alice:PASSWORD@bad host:8080";
  http::HttpClient client;
  client.Configure(t, 10000);
  auto res = client.Do({.method = "GET",
                        .url = "http://" + peers_.HttpHost() + "/never",
                        .headers = {},
                        .body = ""});
  ASSERT_FALSE(res);
  EXPECT_THAT(res.error().Text(), HasSubstr("alice:xxxxx@bad host"));
  EXPECT_THAT(res.error().Text(), Not(HasSubstr("PASSWORD")));
}

TEST_F(TransportTest, ProxyFromEnvironmentAndExactNoProxy) {
  env_.Set("HTTPS_PROXY", Tinyproxy());
  const std::string connect = "CONNECT " + peers_.HttpsHost();
  size_t before = ProxyLogCount(connect);
  http::Request req = Get(peers_.HttpsHost(), "/env-proxy");
  ASSERT_TRUE(http::DoRequest(req, FreshRuntime()));
  before += kTriesPerRequest;
  EXPECT_EQ(ProxyLogCount(connect), before);
  // Exact entry: direct.
  env_.Set("NO_PROXY", "example.invalid," + peers_.HttpsHost());
  http::Request direct = Get(peers_.HttpsHost(), "/env-proxy");
  ASSERT_TRUE(http::DoRequest(direct, FreshRuntime()));
  EXPECT_EQ(ProxyLogCount(connect), before);
  // Host without the port, a space after the comma: not a match, so the proxy is used.
  env_.Set("NO_PROXY", "127.0.0.1, " + peers_.HttpsHost());
  http::Request proxied = Get(peers_.HttpsHost(), "/env-proxy");
  ASSERT_TRUE(http::DoRequest(proxied, FreshRuntime()));
  EXPECT_EQ(ProxyLogCount(connect), before + kTriesPerRequest);
  EXPECT_EQ(peers_.Records("/env-proxy").size(), 3u);
}

// The system's route "PROXY down; PROXY up; DIRECT": an unreachable proxy gives way to the
// next; the call reports the one that answered, never the dead one.
TEST_F(TransportTest, SystemRouteFallsPastUnreachableProxies) {
  const std::string dead = "http://127.0.0.1:" + std::to_string(FreePort());
  struct Case {
    std::vector<std::string> fallbacks;
    bool through_proxy;
  } cases[] = {{{Tinyproxy(), ""}, true}, {{""}, false}};
  for (const auto& c : cases) {
    http::Transport t;
    t.proxy = dead;
    t.fallback_proxies = c.fallbacks;
    t.ca_file = peers_.ca.ca_pem;
    http::HttpClient client;
    client.Configure(t, 10000);
    const std::string connect = "CONNECT " + peers_.HttpsHost();
    size_t before = ProxyLogCount(connect);
    for (int i = 0; i < 2; ++i) {
      auto res = client.Do({.method = "GET",
                            .url = "https://" + peers_.HttpsHost() + "/fallback",
                            .headers = {},
                            .body = ""});
      ASSERT_TRUE(res) << res.error().Text();
      EXPECT_EQ(res->status_code, 200);
    }
    EXPECT_EQ(ProxyLogCount(connect) > before, c.through_proxy);
  }
}

TEST_F(TransportTest, HttpsNeverFallsBackToHttpProxy) {
  env_.Set("HTTP_PROXY", "http://127.0.0.1:" + std::to_string(FreePort()));  // nobody there
  http::Request req = Get(peers_.HttpsHost(), "/https-direct");
  auto res = http::DoRequest(req, FreshRuntime());
  ASSERT_TRUE(res) << res.error().Text();
  EXPECT_EQ(peers_.Records("/https-direct").size(), 1u);
}

// ---- SOCKS5 --------------------------------------------------------------------------

TEST_F(TransportTest, Socks5WithUserAndPassword) {
  http::RuntimeObject rt = FreshRuntime();
  rt.Socks5Proxy = Socks();
  rt.Socks5NetWork = "TCP";
  http::Request req = Get(peers_.HttpsHost(), "/via-socks");
  auto res = http::DoRequest(req, rt);
  ASSERT_TRUE(res) << res.error().Text();
  EXPECT_THAT(peers_.MicrosocksLog(),
              HasSubstr("connected to 127.0.0.1:" + peers_.HttpsHost().substr(10)));
  EXPECT_EQ(peers_.Records("/via-socks").size(), 1u);

  rt = FreshRuntime();
  rt.Socks5Proxy = Socks("suser:bad@");
  http::Request refused = Get(peers_.HttpsHost(), "/via-socks-refused");
  EXPECT_FALSE(http::DoRequest(refused, rt));
  EXPECT_TRUE(peers_.Records("/via-socks-refused").empty());
}

TEST_F(TransportTest, Socks5InFrontOfTheHttpProxy) {
  http::RuntimeObject rt = FreshRuntime();
  rt.Socks5Proxy = Socks();
  rt.HttpsProxy = Tinyproxy();
  rt.ConnectTimeout = 5000;  // milliseconds towards the SOCKS5 proxy
  size_t before = ProxyLogCount("CONNECT " + peers_.HttpsHost());
  http::Request req = Get(peers_.HttpsHost(), "/socks-then-proxy");
  auto res = http::DoRequest(req, rt);
  ASSERT_TRUE(res) << res.error().Text();
  EXPECT_THAT(peers_.MicrosocksLog(),
              HasSubstr("connected to 127.0.0.1:" + std::to_string(peers_.TinyproxyPort())));
  EXPECT_EQ(ProxyLogCount("CONNECT " + peers_.HttpsHost()), before + 1);
  EXPECT_EQ(peers_.Records("/socks-then-proxy").size(), 1u);
}

TEST_F(TransportTest, Socks5CredentialsNeverReachTheHttpProxy) {
  // The recorder plays an HTTP proxy without authentication: it records what the proxy
  // is offered.
  http::RuntimeObject rt = FreshRuntime();
  rt.Socks5Proxy = Socks();
  rt.HttpProxy = "http://" + peers_.HttpHost();
  http::Request req = Get("127.0.0.1:9", "/socks-creds-stay", "http");
  auto res = http::DoRequest(req, rt);
  ASSERT_TRUE(res) << res.error().Text();
  auto recs = peers_.Records("http://127.0.0.1:9/socks-creds-stay");
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_FALSE(recs[0].HasHeaderIgnoringCase("Proxy-Authorization"));
}

// ---- TLS -----------------------------------------------------------------------------

TEST_F(TransportTest, ClientCertificateRequiredByTheServer) {
  http::Request without = Get(peers_.ClientCertHost(), "/mtls");
  EXPECT_FALSE(http::DoRequest(without, FreshRuntime()));

  http::RuntimeObject rt = FreshRuntime();
  rt.Cert = peers_.ClientCertPem();
  rt.Key = peers_.ClientKeyPem();
  rt.CA = ReadFile(peers_.ca.ca_pem);
  env_.Set("SSL_CERT_FILE", std::nullopt);  // trust comes from `ca` alone
  http::Request with = Get(peers_.ClientCertHost(), "/mtls");
  auto res = http::DoRequest(with, rt);
  ASSERT_TRUE(res) << res.error().Text();
  auto recs = peers_.Records("/mtls");
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].client_cert["commonName"], "corvish-client");
}

TEST_F(TransportTest, CaReplacesTheRoots) {
  http::RuntimeObject rt = FreshRuntime();
  rt.Cert = peers_.ClientCertPem();
  rt.Key = peers_.ClientKeyPem();
  rt.CA = peers_.OtherCaPem();  // SSL_CERT_FILE would trust the server; `ca` does not
  http::Request req = Get(peers_.HttpsHost(), "/ca-replaces");
  auto res = http::DoRequest(req, rt);
  ASSERT_FALSE(res);
  EXPECT_TRUE(peers_.Records("/ca-replaces").empty());
}

TEST_F(TransportTest, TlsSettingErrors) {
  struct Case {
    const char* name;
    std::optional<std::string> cert, key, ca;
    const char* want;
  } cases[] = {
      {"ca without parsable certificate", peers_.ClientCertPem(), peers_.ClientKeyPem(),
       "not a certificate", "Failed to parse root certificate"},
      {"bad certificate", "garbage", peers_.ClientKeyPem(), std::nullopt,
       "failed to parse client certificate"},
      {"bad key", peers_.ClientCertPem(), "garbage", std::nullopt, "failed to parse client key"},
      {"key of another certificate", ReadFile(peers_.ca.server_pem), peers_.ClientKeyPem(),
       std::nullopt, "client key does not match the client certificate"},
  };
  for (const auto& c : cases) {
    http::RuntimeObject rt = FreshRuntime();
    rt.Cert = c.cert;
    rt.Key = c.key;
    rt.CA = c.ca;
    http::Request req = Get(peers_.HttpsHost(), "/tls-errors");
    auto res = http::DoRequest(req, rt);
    ASSERT_FALSE(res) << c.name;
    EXPECT_THAT(res.error().Text(), HasSubstr(c.want)) << c.name;
  }
  EXPECT_TRUE(peers_.Records("/tls-errors").empty());

  // `ca` alone (no key and cert) is ignored: the usual roots, no error.
  http::RuntimeObject rt = FreshRuntime();
  rt.CA = "not a certificate";
  http::Request req = Get(peers_.HttpsHost(), "/tls-errors-ca-alone");
  auto res = http::DoRequest(req, rt);
  ASSERT_TRUE(res) << res.error().Text();
}

TEST_F(TransportTest, UntrustedServerAndIgnoreSsl) {
  http::Request req = Get(peers_.OtherCaHost(), "/untrusted");
  auto res = http::DoRequest(req, FreshRuntime());
  ASSERT_FALSE(res);
  http::RuntimeObject rt = FreshRuntime();
  rt.IgnoreSSL = true;
  http::Request again = Get(peers_.OtherCaHost(), "/untrusted");
  auto ok = http::DoRequest(again, rt);
  ASSERT_TRUE(ok) << ok.error().Text();
  EXPECT_EQ(peers_.Records("/untrusted").size(), 1u);
}

TEST_F(TransportTest, SslCertFileIsTheExtraTrust) {
  env_.Set("SSL_CERT_FILE", std::nullopt);
  http::Request req = Get(peers_.HttpsHost(), "/cert-file");
  EXPECT_FALSE(http::DoRequest(req, FreshRuntime()));
  env_.Set("SSL_CERT_FILE", peers_.ca.ca_pem);
  http::Request again = Get(peers_.HttpsHost(), "/cert-file");
  auto res = http::DoRequest(again, FreshRuntime());
  ASSERT_TRUE(res) << res.error().Text();

  // A file that holds no certificate is reported as such, not as an untrusted server.
  TempDir tmp;
  WriteFile(tmp / "empty.pem", "");
  env_.Set("SSL_CERT_FILE", tmp / "empty.pem");
  http::Request bad = Get(peers_.HttpsHost(), "/cert-file");
  auto refused = http::DoRequest(bad, FreshRuntime());
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().Text(), HasSubstr("certificate file"));
}

// ---- time limits and the local address -----------------------------------------------

// curl words an expired limit after the step that notices it first ("Operation timed out",
// "Connection timed out", "Connection timeout", "SSL connection timeout", "Timeout was
// reached"); on a loaded machine which step that is depends on scheduling.
const auto kTimedOut = ::testing::ContainsRegex("timed out|[Tt]imeout");

// A listener that never accepts. With its queue of one full, the kernel drops every further
// connection attempt without an answer.
class SilentListener {
 public:
  SilentListener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = Loopback(0);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 0);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~SilentListener() {
    if (filler_ >= 0) close(filler_);
    close(fd_);
  }
  // Fills the queue; true once the kernel holds the filling connection in it.
  bool Fill() {
    filler_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a = Loopback(port_);
    connect(filler_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    pollfd queued{fd_, POLLIN, 0};  // a listener is readable once a connection waits in it
    return poll(&queued, 1, 30000) == 1;
  }
  std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  static sockaddr_in Loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
  }
  int fd_ = -1, port_ = 0, filler_ = -1;
};

TEST_F(TransportTest, ReadTimeoutEndsAnExchangeThatGetsNoAnswer) {
  // The peer takes each request and holds the connection without answering.
  for (const char* protocol : {"http", "https"}) {
    std::string host =
        std::string_view(protocol) == "http" ? peers_.HttpHost() : peers_.HttpsHost();
    http::RuntimeObject rt = FreshRuntime();
    rt.ReadTimeout = 1000;
    http::Request req = Get(host, "/no-answer", protocol);
    auto res = http::DoRequest(req, rt);
    ASSERT_FALSE(res) << protocol;
    EXPECT_THAT(res.error().Text(), kTimedOut) << protocol;
  }
}

// Without an overall limit, a peer that stops sending still ends the exchange once it has
// been silent for the stall time.
TEST_F(TransportTest, SilentPeerEndsAnExchangeWithoutALimit) {
  for (const char* protocol : {"http", "https"}) {
    std::string host =
        std::string_view(protocol) == "http" ? peers_.HttpHost() : peers_.HttpsHost();
    http::Transport t;
    t.ca_file = peers_.ca.ca_pem;
    t.stall_seconds = 1;
    http::HttpClient client;
    client.Configure(t, 0);
    auto res = client.Do({.method = "GET",
                          .url = std::string(protocol) + "://" + host + "/no-answer",
                          .headers = {},
                          .body = ""});
    ASSERT_FALSE(res) << protocol;
    EXPECT_THAT(res.error().Text(), HasSubstr("Operation too slow")) << protocol;
  }
}

TEST_F(TransportTest, ConnectTimeoutEndsAConnectThatGetsNoAnswer) {
  SilentListener silent;
  ASSERT_TRUE(silent.Fill());
  http::RuntimeObject rt = FreshRuntime();
  rt.ConnectTimeout = 1;  // seconds on a direct connection
  rt.ReadTimeout = 60000;
  http::Request req = Get(silent.Host(), "/never", "http");
  auto res = http::DoRequest(req, rt);
  ASSERT_FALSE(res);
  EXPECT_THAT(res.error().Text(), kTimedOut);
}

TEST_F(TransportTest, LocalAddressIsBound) {
  http::RuntimeObject rt = FreshRuntime();
  rt.LocalAddr = "127.0.0.1";
  http::Request req = Get(peers_.HttpsHost(), "/local-addr");
  auto res = http::DoRequest(req, rt);
  ASSERT_TRUE(res) << res.error().Text();

  rt = FreshRuntime();
  rt.LocalAddr = "192.0.2.1";  // not an address of this machine
  http::Request bad = Get(peers_.HttpsHost(), "/local-addr");
  EXPECT_FALSE(http::DoRequest(bad, rt));
  EXPECT_EQ(peers_.Records("/local-addr").size(), 1u);
}

}  // namespace
}  // namespace corvish::test
