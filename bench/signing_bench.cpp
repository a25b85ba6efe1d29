// Cost of signing one instance-service call the way the client core does it.
#include <benchmark/benchmark.h>

#include <map>
#include <optional>
#include <string>

#include "signing/v3_authorization.h"

namespace {

using StringMap = std::map<std::string, std::optional<std::string>>;

struct Request {
  std::optional<std::string> Method;
  std::optional<std::string> Pathname;
  StringMap Headers;
  StringMap Query;
};

// A GetInstance call: the fixed headers, nonce, date and body digest the client core sets.
Request InstanceRequest() {
  // Fixed values mean every iteration signs exactly the same input.
  return Request{
      "GET",
      "/api/v2/instances/dsw-0a1b2c3d4e5f6g7h",
      {{"host", "orra.cn-test.example.com"},
       {"x-hvn-action", "GetInstance"},
       {"x-hvn-version", "2022-01-01"},
       {"x-hvn-date", "2021-12-14T09:56:00Z"},
       {"x-hvn-signature-nonce", "5d0c5e9c0e4b6c4f6d1a0f2b7c3e8a9d"},
       {"x-hvn-content-sha256", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
       {"x-hvn-security-token", std::string(300, 'T')},
       {"accept", "application/json"},
       {"user-agent", "corvish/1.1.2 (linux; x86_64) Core/1.0"}},
      {}};
}

void BM_GetAuthorization(benchmark::State& state, const char* algorithm) {
  Request r = InstanceRequest();
  // The key is present, so operator[] inserts nothing. The payload is the same digest the header
  // carries.
  std::string payload = *r.Headers["x-hvn-content-sha256"];
  for (auto _ : state) {
    // DoNotOptimize keeps the result alive, so the signing call is not dropped as unused.
    benchmark::DoNotOptimize(corvish::signing::GetAuthorization(
        r, algorithm, payload, "LTAI5tAbCdEfGhIjKlMnOp", "0123456789abcdefghijABCDEFGHIJ"));
  }
}
// Registers two runs over the same request that differ only in the algorithm string. Each run's
// name gets the capture label as a suffix.
BENCHMARK_CAPTURE(BM_GetAuthorization, hmac_sha256, "HVN3-HMAC-SHA256");
BENCHMARK_CAPTURE(BM_GetAuthorization, hmac_sm3, "HVN3-HMAC-SM3");

}  // namespace
