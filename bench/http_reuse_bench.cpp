// Many sequential small HTTPS calls to a loopback server: one cached client that keeps its
// connection, against a new client (new TCP connection and TLS handshake) for every call.
// Counter "connections/call" shows the reuse.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "http/client_pool.h"
#include "http/request.h"
#include "tests/support/peers.h"

namespace {

using corvish::test::Process;
using corvish::test::TempDir;

// Fields are built in the order they are declared, and the initializers depend on that order. The
// CA files are made inside dir, and the recorder is started with port and with the server
// certificate and key. Reordering the fields would use them before they exist.
struct Server {
  TempDir dir;
  corvish::test::TestCa ca = corvish::test::MakeTestCa(dir.path());
  int port = corvish::test::FreePort();
  Process process{{"/usr/bin/python3", corvish::test::SourceDir() + "/tests/http/recorder.py",
                   std::to_string(port), "/dev/null", "--cert", ca.server_pem, "--key",
                   ca.server_key}};
  Server() {
    // The last argument 1 replaces any value already set. Clients in this process then check the
    // server's certificate against the test CA.
    setenv("SSL_CERT_FILE", ca.ca_pem.c_str(), 1);
    // Blocks until the recorder listens, so the first timed call does not race the server's start.
    corvish::test::WaitForPort(port);
  }
  std::string Host() const { return "127.0.0.1:" + std::to_string(port); }
};

Server& TheServer() {
  // Built on first use and never deleted, so both benchmarks share one server process.
  static auto* s = new Server;
  return *s;
}

// Returns true only when a response came back and its body was read to the end, so each timed call
// includes the whole transfer.
bool Call(const std::string& host, const corvish::http::RuntimeObject& rt) {
  corvish::http::Request req = corvish::http::NewRequest();
  req.Protocol = "https";
  req.Pathname = "/bench";
  req.Headers["host"] = host;
  auto res = corvish::http::DoRequest(req, rt);
  if (!res) return false;
  auto body = corvish::runtime::ReadAll(*res->Body);
  return body.has_value();
}

void BM_ReusedClient(benchmark::State& state) {
  const std::string host = TheServer().Host();
  corvish::http::RuntimeObject rt;
  rt.ReadTimeout = 10000;
  // getClientTag gets the same rt and host that every Call in the loop gets. The counter is
  // therefore read before and after the loop from one client.
  auto client = corvish::http::getZudClient(corvish::http::getClientTag(rt, host));
  int64_t before = client->httpClient->ConnectionsOpened();
  for (auto _ : state) {
    if (!Call(host, rt)) state.SkipWithError("request failed");
  }
  // For example, one connection opened over 300 iterations gives 1 / 300 ≈ 0.0033.
  state.counters["connections/call"] =
      static_cast<double>(client->httpClient->ConnectionsOpened() - before) /
      static_cast<double>(state.iterations());
}

void BM_NewClientEachCall(benchmark::State& state) {
  const std::string host = TheServer().Host();
  // Static, so repeated runs keep counting upward (20000, 20001, …). No two calls share a
  // ReadTimeout, and so no two share a tag.
  static int64_t next_timeout = 20000;  // a new tag, hence a new client, for every call
  int64_t opened = 0;
  for (auto _ : state) {
    corvish::http::RuntimeObject rt;
    rt.ReadTimeout = next_timeout++;
    if (!Call(host, rt)) state.SkipWithError("request failed");
    // Each fresh client's total is summed. With one connection per client, 300 calls give 300 /
    // 300 = 1.
    opened += corvish::http::getZudClient(corvish::http::getClientTag(rt, host))
                  ->httpClient->ConnectionsOpened();
  }
  state.counters["connections/call"] =
      static_cast<double>(opened) / static_cast<double>(state.iterations());
}

// Both runs use a fixed 300 iterations, so the two ratios divide by the same count.
BENCHMARK(BM_ReusedClient)->Iterations(300)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NewClientEachCall)->Iterations(300)->Unit(benchmark::kMicrosecond);

}  // namespace
