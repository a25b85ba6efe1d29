// DoRequest against real loopback servers: what reaches the wire, what comes back, the
// debug lines, progress events, the send slot and the client cache.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "http/client_pool.h"
#include "http/request.h"
#include "tests/http/http_test_util.h"
#include "tests/http/peers_http.h"

namespace corvish::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// The debug channel reads DEBUG once, on first use.
const bool kDebugOn = (setenv("DEBUG", "zud", 1), true);

// Clears the proxy variables through env_ and points SSL_CERT_FILE at the peers' CA file before
// each test. peers_ is the one shared HttpPeers object, and its records collect across tests. Each
// test asks for records under its own path, so earlier requests do not count.
class DoRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearProxyEnv(env_);
    env_.Set("SSL_CERT_FILE", peers_.ca.ca_pem);
  }
  HttpPeers& peers_ = HttpPeers::Get();
  ScopedEnv env_;
};

TEST_F(DoRequestTest, WhatReachesTheWire) {
  // Get is given the protocol in upper case; the check at the end shows DoRequest writing it back
  // in lower case.
  http::Request req = Get(peers_.HttpsHost(), "/wire/p?x=1", "HTTPS");
  req.Method = "POST";
  // These pairs are sent sorted by key, after the x=1 already in the path. A space becomes '+', a
  // nullopt value gives "c=", and '&', '=' and '+' are percent-encoded.
  req.Query = {{"b", "2"}, {"a", "x y"}, {"c", std::nullopt}, {"e&=", "1+1"}};
  req.Headers["x-hvn-date"] = "2024-01-01T00:00:00Z";
  req.Headers["Mixed-Case"] = "v";
  req.Headers["user-agent"] = "corvish-test/1";
  req.Headers["content-length"] = "999";  // never sent: the body decides
  // A nullopt header is dropped from the request, while an empty string is sent as an empty value.
  req.Headers["x-unset"] = std::nullopt;
  req.Headers["x-empty"] = "";
  req.Headers["content-type"] = "application/json";
  req.Body = runtime::MakeStringStream(R"({"k":1})");

  auto res = http::DoRequest(req, FreshRuntime());
  ASSERT_TRUE(res) << res.error().Text();
  EXPECT_EQ(res->StatusCode, 200);

  auto recs = peers_.Records("/wire/");
  ASSERT_EQ(recs.size(), 1u);
  const Recorded& r = recs[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/wire/p?x=1&a=x+y&b=2&c=&e%26%3D=1%2B1");
  EXPECT_EQ(r.body, R"({"k":1})");
  EXPECT_THAT(r.Values("x-hvn-date"), ElementsAre("2024-01-01T00:00:00Z"));
  EXPECT_THAT(r.Values("Mixed-Case"), ElementsAre("v"));
  EXPECT_THAT(r.Values("User-Agent"), ElementsAre("corvish-test/1"));
  EXPECT_THAT(r.Values("Host"), ElementsAre(peers_.HttpsHost()));
  // 7 is the length of {"k":1}, and it replaces the 999 given above.
  EXPECT_THAT(r.Values("Content-Length"), ElementsAre("7"));
  EXPECT_THAT(r.Values("x-empty"), ElementsAre(""));
  EXPECT_THAT(r.Values("content-type"), ElementsAre("application/json"));
  EXPECT_FALSE(r.HasHeaderIgnoringCase("x-unset"));
  // No Expect header goes out with the POST body.
  EXPECT_FALSE(r.HasHeaderIgnoringCase("Expect"));
  EXPECT_FALSE(r.HasHeaderIgnoringCase("content-length") && r.Values("content-length").size());

  // Written back into the record.
  EXPECT_EQ(req.Protocol, "https");
  EXPECT_EQ(req.Domain, peers_.HttpsHost());
}

// POST and PUT always announce a length, 0 when there is no body or an empty one. GET and DELETE
// announce one only when a body is set.
TEST_F(DoRequestTest, BodyLengthByMethod) {
  struct Case {
    const char* method;
    std::optional<std::string> body;
    std::optional<std::string> want_length;  // nullopt: no Content-Length line
  } cases[] = {
      {"POST", std::nullopt, "0"},  {"PUT", "", "0"},
      {"POST", "abc", "3"},         {"GET", std::nullopt, {}},
      {"DELETE", std::nullopt, {}}, {"DELETE", "xy", "2"},
  };
  for (const auto& c : cases) {
    // POST and DELETE each appear twice and share a path, so the latest record, recs.back(),
    // belongs to this case.
    http::Request req = Get(peers_.HttpsHost(), std::string("/body-length/") + c.method);
    req.Method = c.method;
    if (c.body) req.Body = runtime::MakeStringStream(*c.body);
    ASSERT_TRUE(http::DoRequest(req, FreshRuntime())) << c.method;
    auto recs = peers_.Records(std::string("/body-length/") + c.method);
    ASSERT_FALSE(recs.empty());
    const Recorded& r = recs.back();
    EXPECT_EQ(r.method, c.method);
    auto len = r.Values("Content-Length");
    if (c.want_length) {
      EXPECT_THAT(len, ElementsAre(*c.want_length)) << c.method;
    } else {
      EXPECT_TRUE(len.empty()) << c.method;
    }
    EXPECT_EQ(r.body, c.body.value_or("")) << c.method;
  }
}

// Starts from NewRequest with no domain. Port 8443 reaches neither the URL nor the Host line: the
// request arrives at the host named in the header, and its Host line is that value unchanged.
TEST_F(DoRequestTest, DefaultsAndNoPortFromPortField) {
  http::Request req = http::NewRequest();
  EXPECT_TRUE(req.Headers.empty());
  EXPECT_TRUE(req.Query.empty());
  req.Headers["host"] = peers_.HttpHost();
  req.Pathname = "/defaults";
  req.Port = 8443;
  auto res = http::DoRequest(req, FreshRuntime());
  ASSERT_TRUE(res) << res.error().Text();
  // Method and Protocol are written back as GET and http when left unset.
  EXPECT_EQ(req.Method, "GET");
  EXPECT_EQ(req.Protocol, "http");
  auto recs = peers_.Records("/defaults");
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].method, "GET");
  EXPECT_THAT(recs[0].Values("Host"), ElementsAre(peers_.HttpHost()));
}

TEST_F(DoRequestTest, ResponseRecordAndErrorStatusesAreResponses) {
  // 404 and 503 are answers, not errors: each comes back with its code, headers and body.
  for (int code : {200, 404, 503}) {
    http::Request req = Get(peers_.HttpsHost(), "/status/" + std::to_string(code));
    auto res = http::DoRequest(req, FreshRuntime());
    ASSERT_TRUE(res) << res.error().Text();
    EXPECT_EQ(res->StatusCode, code);
    // StatusMessage holds the code, a space and the reason phrase.
    EXPECT_THAT(*res->StatusMessage, ::testing::StartsWith(std::to_string(code) + " "));
    EXPECT_EQ(res->Headers["set-cookie"], "a=1");  // the first of two values
    EXPECT_EQ(res->Headers["content-type"], "application/json");
    // Header names in the answer are lower-cased, so the mixed-case spelling is not a key.
    EXPECT_FALSE(res->Headers.contains("Content-Type"));
    EXPECT_EQ(ReadBody(*res), R"({"ok":true})");
  }
  http::Request req = Get(peers_.HttpsHost(), "/status/200");
  auto res = http::DoRequest(req, FreshRuntime());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->StatusMessage, "200 OK");
}

// A redirect would carry the signed request and its credential headers to another host:
// it comes back as the answer it is, and the host it names hears nothing.
TEST_F(DoRequestTest, RedirectsAreAnswersAndNeverFollowed) {
  // Both directions are tried, plain http to https and back, each with 301, 302, 303, 307 and 308.
  struct Hop {
    std::string protocol, host, other;  // the redirecting service, and where it points
  } hops[] = {{"http", peers_.HttpHost(), "https://" + peers_.HttpsHost()},
              {"https", peers_.HttpsHost(), "http://" + peers_.HttpHost()}};
  for (const Hop& hop : hops) {
    for (int code : {301, 302, 303, 307, 308}) {
      const std::string landing = fmt::format("/landed-{}-{}", hop.protocol, code);
      http::Request req = Get(hop.host, fmt::format("/redirect/{}", code), hop.protocol);
      // The peer redirects to the URL in "to". Its landing path is unique to protocol and code, so
      // a followed redirect would leave a record under it.
      req.Query["to"] = hop.other + landing;
      req.Method = "POST";
      req.Headers["x-hvn-security-token"] = "token-for-the-service";
      // A POST with a body and a token header: what a followed redirect would carry on.
      req.Body = runtime::MakeStringStream("signed");
      auto res = http::DoRequest(req, FreshRuntime());
      ASSERT_TRUE(res) << res.error().Text();
      EXPECT_EQ(res->StatusCode, code);
      EXPECT_EQ(res->Headers["location"], hop.other + landing);
      EXPECT_EQ(ReadBody(*res), "");
      // The trailing '?' matches the redirect target together with its "to" query.
      EXPECT_EQ(peers_.Records(fmt::format("/redirect/{}?", code)).empty(), false);
      EXPECT_TRUE(peers_.Records(landing).empty()) << landing << " was reached";
    }
  }
}

// Answers are held in memory whole: past the limit the transfer stops, whether or not the
// size was announced, and nothing is reserved from an announced size.
TEST_F(DoRequestTest, AnswerBodiesAreCapped) {
  // The cap is kMaxAnswerBodyBytes, which the error text calls 2 MiB. A body of exactly the limit
  // fits, with a length announced and without; 300 MiB fails either way.
  const size_t limit = http::kMaxAnswerBodyBytes;
  struct Case {
    std::string path;
    bool fits;
  } cases[] = {
      {fmt::format("/big/{}", limit), true},
      {fmt::format("/big/{}/unsized", limit), true},
      {fmt::format("/big/{}", size_t{300} << 20), false},
      {fmt::format("/big/{}/unsized", size_t{300} << 20), false},
  };
  for (const auto& c : cases) {
    // Each path is fetched over http and over https, so the peer records two outcomes per path.
    for (const char* protocol : {"http", "https"}) {
      std::string host = protocol == std::string("http") ? peers_.HttpHost() : peers_.HttpsHost();
      http::Request req = Get(host, c.path, protocol);
      auto res = http::DoRequest(req, FreshRuntime());
      if (c.fits) {
        ASSERT_TRUE(res) << c.path << ": " << res.error().Text();
        EXPECT_EQ(ReadBody(*res).size(), limit);
        continue;
      }
      ASSERT_FALSE(res) << c.path;
      EXPECT_THAT(res.error().Text(), HasSubstr("answer body larger than 2 MiB; transfer stopped"));
    }
  }
  // The service could not send the oversized ones to the end; it may notice a moment after
  // the client returns.
  for (const auto& c : cases) {
    auto outcome = [&] {
      auto recs = peers_.Records(c.path);
      std::string seen;
      for (const auto& r : recs) {
        // Records matches by prefix, so /big/N would also pick up /big/N/unsized; only exact
        // targets count.
        if (r.target != c.path) continue;
        // Of these records, only the peer's SENT and CUT entries count, one per fetch.
        if (r.method == "SENT" || r.method == "CUT") seen += r.method + " ";
      }
      return seen;
    };
    const std::string want = c.fits ? "SENT SENT " : "CUT CUT ";
    // Polls up to 300 times, 100 ms apart, about 30 s in all, for the peer to record both
    // outcomes.
    for (int i = 0; i < 300 && outcome() != want; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(outcome(), want) << c.path;
  }
}

TEST_F(DoRequestTest, DebugLinesMaskCredentials) {
  http::Request req = Get(peers_.HttpsHost(), "/debug");
  // In the printed URL the query keys are sorted, Other before SecurityToken, and SecurityToken's
  // value is replaced by six asterisks.
  req.Query = {{"SecurityToken", "query-secret"}, {"Other", "shown"}};
  req.Headers["authorization"] = "auth-secret";
  req.Headers["Proxy-Authorization"] = "proxy-secret";
  req.Headers["x-hvn-security-token"] = "sts-secret";
  req.Headers["X-Hvn-Bearer-Token"] = "bearer-secret";
  req.Headers["x-hvn-date"] = "visible";
  req.Headers["x-unset"] = std::nullopt;
  ::testing::internal::CaptureStdout();
  auto res = http::DoRequest(req, FreshRuntime());
  std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(res) << res.error().Text();

  for (const char* secret :
       {"query-secret", "auth-secret", "proxy-secret", "sts-secret", "bearer-secret"}) {
    EXPECT_THAT(out, Not(HasSubstr(secret)));
  }
  std::string url = "https://" + peers_.HttpsHost() + "/debug?Other=shown&SecurityToken=******";
  EXPECT_THAT(out, HasSubstr("> GET " + url + "\n"));
  EXPECT_THAT(out, HasSubstr("> authorization: ******\n"));
  EXPECT_THAT(out, HasSubstr("> Proxy-Authorization: ******\n"));
  EXPECT_THAT(out, HasSubstr("> X-Hvn-Bearer-Token: ******\n"));
  EXPECT_THAT(out, HasSubstr("> x-hvn-date: visible\n"));
  EXPECT_THAT(out, HasSubstr("> host: " + peers_.HttpsHost() + "\n"));
  // A nullopt header prints no line at all.
  EXPECT_THAT(out, Not(HasSubstr("x-unset")));
  EXPECT_THAT(out, HasSubstr("< HTTP/1.1 200 OK\n"));
  EXPECT_THAT(out, HasSubstr("< Set-Cookie: a=1b=2\n"));  // values joined with nothing between
  EXPECT_THAT(out, HasSubstr("< Content-Type: application/json\n"));
  // The request line comes first, then the headers, then the answer.
  EXPECT_LT(out.find("> GET"), out.find("> authorization"));
  // All request lines come before the first answer line.
  EXPECT_LT(out.find("> x-hvn-date"), out.find("< HTTP/1.1"));
}

TEST_F(DoRequestTest, FailedExchangeWritesNoAnswerLines) {
  // Nothing listens on the port from FreePort, so the exchange fails before any answer.
  http::Request req = Get("127.0.0.1:" + std::to_string(FreePort()), "/refused?SecurityToken=s1");
  ::testing::internal::CaptureStdout();
  auto res = http::DoRequest(req, FreshRuntime());
  std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(res);
  // The request line is printed before the connection is tried, so it appears even though no
  // answer line does.
  EXPECT_THAT(out, HasSubstr("> GET https://127.0.0.1:"));
  EXPECT_THAT(out, Not(HasSubstr("< ")));
  // The error names the method and the URL (credentials masked), then the cause.
  EXPECT_THAT(res.error().Text(), HasSubstr("GET \"https://127.0.0.1:"));
  EXPECT_THAT(res.error().Text(), HasSubstr("SecurityToken=******\": "));
  EXPECT_THAT(res.error().Text(), Not(HasSubstr("s1")));
}

TEST_F(DoRequestTest, RequestLoggerFields) {
  std::vector<std::string> lines;
  auto logger = std::make_shared<runtime::Logger>(
      [&](const std::string& line) { lines.push_back(line); },
      "{method}|{host}|{uri}|{target}|{version}|{code}|{req_headers}|{res_body}|{error}|{cost}");
  http::RuntimeObject rt = FreshRuntime();
  rt.Logger = logger;
  http::Request req = Get(peers_.HttpsHost(), "/logged");
  req.Query = {{"SecurityToken", "tok-secret"}, {"a", "1"}};
  req.Headers["authorization"] = "auth-secret";
  req.Headers["x-hvn-date"] = "d";
  req.Headers["user-agent"] = "ua";
  ASSERT_TRUE(http::DoRequest(req, rt));
  ASSERT_EQ(lines.size(), 1u);
  std::string h = peers_.HttpsHost();
  // The line holds the method, the host and the path with its query (token masked). Then come the
  // target, the protocol version and the code. Then the request headers as JSON, keys sorted by
  // byte value: "User-Agent", then "authorization", then "x-hvn-date". The answer body and error
  // fields are empty here.
  EXPECT_THAT(lines[0],
              ::testing::StartsWith(
                  "GET|" + h +
                  "|/logged?SecurityToken=******&a=1|/loggedSecurityToken=******&a=1|1.1|200|"
                  R"({"User-Agent":["ua"],"authorization":["******"],"x-hvn-date":["d"]}||)"));
  EXPECT_THAT(lines[0], Not(HasSubstr("secret")));
  // The cost field ends the line: a number with one of the units ns, µs, ms or s.
  EXPECT_THAT(lines[0], ::testing::ContainsRegex("\\|[0-9.]+(ns|µs|ms|s)$"));

  // Every way out writes the line, a failure with its error.
  http::Request bad = Get("127.0.0.1:" + std::to_string(FreePort()), "/logged-failure");
  ASSERT_FALSE(http::DoRequest(bad, rt));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[1], HasSubstr("|GET \"https://127.0.0.1:"));
  http::Request refused = Get(peers_.HttpsHost(), "/logged");
  // A method with a space is refused before sending, yet it still writes its line.
  refused.Method = "NOT A METHOD";
  ASSERT_FALSE(http::DoRequest(refused, rt));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_THAT(lines[2], HasSubstr("invalid method"));
}

struct Recorder : http::ProgressListener {
  std::vector<http::ProgressEvent> events;
  // Keeps every event in the order ProgressChanged receives them.
  void ProgressChanged(const http::ProgressEvent& e) override { events.push_back(e); }
};

TEST_F(DoRequestTest, ProgressEvents) {
  auto listener = std::make_shared<Recorder>();
  auto tracker = std::make_shared<http::ReaderTracker>();
  // The tracker's count is preset to 42, so the events' ConsumedBytes can be traced to it.
  tracker->CompletedBytes = 42;
  http::RuntimeObject rt = FreshRuntime();
  rt.Listener = listener;
  rt.Tracker = tracker;

  http::Request ok = Get(peers_.HttpsHost(), "/progress");
  ok.Method = "PUT";
  ok.Headers["content-length"] = "5";
  ok.Body = runtime::MakeStringStream("hello");
  ASSERT_TRUE(http::DoRequest(ok, rt));
  // A successful PUT gives two events. The first is type 1, with TotalBytes 5 from the
  // content-length header and nothing consumed. The second is type 3, with ConsumedBytes 42: the
  // tracker's count, not the 5 bytes sent.
  ASSERT_EQ(listener->events.size(), 2u);
  EXPECT_EQ(listener->events[0].EventType, 1);
  EXPECT_EQ(listener->events[0].TotalBytes, 5);
  EXPECT_EQ(listener->events[0].ConsumedBytes, 0);
  EXPECT_EQ(listener->events[1].EventType, 3);
  EXPECT_EQ(listener->events[1].ConsumedBytes, 42);

  listener->events.clear();
  http::Request bad = Get("127.0.0.1:" + std::to_string(FreePort()), "/x");
  // A content-length that is not a number, on a refused connection. The second event, type 4,
  // carries TotalBytes 0 and still the tracker's 42.
  bad.Headers["content-length"] = "not a number";
  ASSERT_FALSE(http::DoRequest(bad, rt));
  ASSERT_EQ(listener->events.size(), 2u);
  EXPECT_EQ(listener->events[1].EventType, 4);
  EXPECT_EQ(listener->events[1].TotalBytes, 0);
  EXPECT_EQ(listener->events[1].ConsumedBytes, 42);
}

TEST_F(DoRequestTest, HookDoReplacesTheSend) {
  std::vector<http::HttpRequest> seen;
  // The hook gets the real send and returns the one DoRequest uses. This one ignores the real
  // send, so nothing goes on the network and nowhere.invalid is never looked up.
  http::SetHookDo([&](http::SendFunc) -> http::SendFunc {
    return [&](const http::HttpRequest& r) -> Result<http::HttpResponse> {
      seen.push_back(r);
      http::HttpResponse res;
      res.status_code = 201;
      res.status = "201 Created";
      res.headers = {{"X-Fake", {"1", "2"}}};
      res.body = "fake";
      return res;
    };
  });
  http::Request req = Get("nowhere.invalid", "/hooked");
  req.Headers["x-a"] = "1";
  auto res = http::DoRequest(req, FreshRuntime());
  // The hook is cleared before any ASSERT can end the test early. That way later tests send for
  // real, and the hook no longer refers to `seen`, which is captured by reference.
  http::SetHookDo(nullptr);
  ASSERT_TRUE(res) << res.error().Text();
  EXPECT_EQ(res->StatusCode, 201);
  // The header name comes back lower-cased, and only the first of the two values is kept.
  EXPECT_EQ(res->Headers["x-fake"], "1");
  EXPECT_EQ(ReadBody(*res), "fake");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].url, "https://nowhere.invalid/hooked");
  // The hook sees the URL built from protocol, domain and path, and the headers as name/value
  // pairs.
  EXPECT_EQ(seen[0].headers, (std::vector<std::pair<std::string, std::string>>{{"x-a", "1"}}));
}

TEST_F(DoRequestTest, RefusedBeforeAnythingIsSent) {
  struct Case {
    const char* name;
    std::string method, host, header_value, want;
  } cases[] = {
      {"method", "BAD METHOD", peers_.HttpsHost(), "ok", "invalid method \"BAD METHOD\""},
      {"url", "GET", "bad host", "ok", "parse \"https://bad host/refused-before\""},
      {"no host", "GET", "", "ok", "http: no Host in request URL"},
      {"header injection", "GET", peers_.HttpsHost(), "v\r\nX-Evil: 1",
       "invalid header field value for \"x-inject\""},
  };
  for (const auto& c : cases) {
    http::Request req = Get(c.host, "/refused-before");
    req.Method = c.method;
    req.Headers["x-inject"] = c.header_value;
    auto res = http::DoRequest(req, FreshRuntime());
    ASSERT_FALSE(res) << c.name;
    EXPECT_THAT(res.error().Text(), HasSubstr(c.want)) << c.name;
  }
  // None of the refused requests reached the peer.
  EXPECT_TRUE(peers_.Records("/refused-before").empty());
}

TEST(NewRuntimeObject, ReadsDocumentedKeysOfTheirKind) {
  // Timeouts are given both as int64_t and as int, and both are read. retry, timeouted and unknown
  // are passed too, but no field is checked for them.
  runtime::Map m{{"ignoreSSL", true},
                 {"readTimeout", int64_t{5000}},
                 {"connectTimeout", 7},
                 {"localAddr", "127.0.0.1"},
                 {"httpProxy", "http://h"},
                 {"httpsProxy", "http://hs"},
                 {"noProxy", "a,b"},
                 {"maxIdleConns", 9},
                 {"key", "K"},
                 {"cert", "C"},
                 {"ca", "CA"},
                 {"socks5Proxy", "socks5://s"},
                 {"socks5NetWork", "tcp"},
                 {"retry", runtime::Map{}},
                 {"timeouted", "retry"},
                 {"unknown", 1}};
  http::RuntimeObject rt = http::NewRuntimeObject(&m);
  EXPECT_EQ(rt.IgnoreSSL, true);
  EXPECT_EQ(rt.ReadTimeout, 5000);
  EXPECT_EQ(rt.ConnectTimeout, 7);
  EXPECT_EQ(rt.LocalAddr, "127.0.0.1");
  EXPECT_EQ(rt.HttpProxy, "http://h");
  EXPECT_EQ(rt.HttpsProxy, "http://hs");
  EXPECT_EQ(rt.NoProxy, "a,b");
  EXPECT_EQ(rt.MaxIdleConns, 9);
  EXPECT_EQ(rt.Key, "K");
  EXPECT_EQ(rt.Cert, "C");
  EXPECT_EQ(rt.CA, "CA");
  EXPECT_EQ(rt.Socks5Proxy, "socks5://s");
  EXPECT_EQ(rt.Socks5NetWork, "tcp");

  // Null values leave their fields unset, and a null map leaves every field unset.
  runtime::Map nulls{{"ignoreSSL", nullptr}, {"readTimeout", nullptr}, {"httpProxy", nullptr}};
  rt = http::NewRuntimeObject(&nulls);
  EXPECT_FALSE(rt.IgnoreSSL || rt.ReadTimeout || rt.HttpProxy);
  rt = http::NewRuntimeObject(nullptr);
  EXPECT_FALSE(rt.IgnoreSSL || rt.ReadTimeout || rt.Socks5Proxy || rt.Listener);
}

// ---- the client cache ----------------------------------------------------------------

TEST_F(DoRequestTest, TwoProtocolsShareOneClient) {
  // The https proxy setting is not a URL: a client set up for "https" would fail. The
  // first request is "http" (no proxy), so the client is configured; the "https" request
  // with the same tag then reuses that transport instead of setting up its own.
  http::RuntimeObject rt = FreshRuntime();
  rt.HttpsProxy = "http://[::1";
  int sends = 0;
  // The hook counts calls to the real send. Two calls show that the https request got past client
  // setup and went out.
  http::SetHookDo([&](http::SendFunc real) -> http::SendFunc {
    return [&sends, real](const http::HttpRequest& r) {
      ++sends;
      return real(r);
    };
  });
  http::Request first = Get(peers_.HttpHost(), "/shared-client", "http");
  auto a = http::DoRequest(first, rt);
  http::Request second = Get(peers_.HttpHost(), "/shared-client", "https");
  auto b = http::DoRequest(second, rt);
  http::SetHookDo(nullptr);
  ASSERT_TRUE(a) << a.error().Text();
  ASSERT_FALSE(b);  // TLS towards a plain HTTP server
  // The https request fails at TLS, not at parsing the proxy, so the client configured by the http
  // request served it.
  EXPECT_THAT(b.error().Text(), Not(HasSubstr("parse")));
  EXPECT_EQ(sends, 2);

  // A fresh tag with "https" first does hit the bad setting.
  http::RuntimeObject rt2 = FreshRuntime();
  rt2.HttpsProxy = "http://[::1";
  http::Request third = Get(peers_.HttpHost(), "/shared-client", "https");
  auto c = http::DoRequest(third, rt2);
  ASSERT_FALSE(c);
  // The error quotes the proxy value that could not be parsed.
  EXPECT_THAT(c.error().Text(), HasSubstr("parse \"http://[::1\""));
}

TEST_F(DoRequestTest, BadProxyFailsEveryRequestOfTheTagUntilItIsFixed) {
  http::RuntimeObject rt = FreshRuntime();
  // The bad value now comes from the HTTPS_PROXY variable rather than from the runtime object.
  env_.Set("HTTPS_PROXY", "http://[::1");
  for (int i = 0; i < 2; ++i) {
    http::Request req = Get(peers_.HttpsHost(), "/bad-proxy");
    auto res = http::DoRequest(req, rt);
    ASSERT_FALSE(res);
    EXPECT_THAT(res.error().Text(), HasSubstr("parse \"http://[::1\""));
    // After each failure the tag's client stays uninitialised (ifInit false), so a failed setup is
    // not kept as done.
    EXPECT_FALSE(http::getZudClient(http::getClientTag(rt, peers_.HttpsHost()))->ifInit);
  }
  EXPECT_TRUE(peers_.Records("/bad-proxy").empty());
  // The setup is tried again by the next request of the same tag.
  env_.Set("HTTPS_PROXY", std::nullopt);
  http::Request req = Get(peers_.HttpsHost(), "/bad-proxy");
  auto res = http::DoRequest(req, rt);
  ASSERT_TRUE(res) << res.error().Text();
  // Once the variable is gone, the same tag's client is set up and marked initialised, and the
  // request reaches the peer.
  EXPECT_TRUE(http::getZudClient(http::getClientTag(rt, peers_.HttpsHost()))->ifInit);
  EXPECT_EQ(peers_.Records("/bad-proxy").size(), 1u);
}

TEST_F(DoRequestTest, SequentialCallsReuseOneConnection) {
  http::RuntimeObject rt = FreshRuntime();
  for (int i = 0; i < 10; ++i) {
    http::Request req = Get(peers_.HttpsHost(), "/reuse");
    auto res = http::DoRequest(req, rt);
    ASSERT_TRUE(res) << res.error().Text();
    // Each body is read before the next call.
    ReadBody(*res);
  }
  auto recs = peers_.Records("/reuse");
  ASSERT_EQ(recs.size(), 10u);
  // Every record carries the same connection as the first.
  for (const auto& r : recs) EXPECT_EQ(r.conn, recs[0].conn);
  auto client = http::getZudClient(http::getClientTag(rt, peers_.HttpsHost()));
  // The tag's client opened exactly one connection for all ten calls.
  EXPECT_EQ(client->httpClient->ConnectionsOpened(), 1);
}

TEST_F(DoRequestTest, ConcurrentCallersShareTheClient) {
  http::RuntimeObject rt = FreshRuntime();
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 8; ++i) {
        http::Request req = Get(peers_.HttpsHost(), "/concurrent");
        req.Method = "POST";
        req.Body = runtime::MakeStringStream("x");
        if (auto res = http::DoRequest(req, rt); res && res->StatusCode == 200) ++ok;
      }
    });
  }
  for (auto& t : threads) t.join();
  // 4 threads of 8 POSTs each: all 32 must succeed.
  EXPECT_EQ(ok.load(), 32);
  auto client = http::getZudClient(http::getClientTag(rt, peers_.HttpsHost()));
  // At most one connection per thread: the threads share the one client of the tag.
  EXPECT_LE(client->httpClient->ConnectionsOpened(), 4);
}

}  // namespace
}  // namespace corvish::test
