// The two instance service clients over real HTTPS against the stand-in cloud, which
// checks every signature; the stand-in's log shows what went over the wire.
#include "orra/orra_client.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>

#include "common/settings.h"
#include "openapi/config.h"
#include "orra/client_2022.h"
#include "orra/endpoint_host.h"
#include "runtime/sdk_error.h"
#include "tests/support/peers.h"
#include "tests/support/programs.h"

namespace corvish::orra {
namespace {

constexpr const char* kKeyId = "AKIDorraTest";
constexpr const char* kSecret = "orra-test-secret";
constexpr const char* kRegion = "xx-test-1";
// Blank, star and tilde: the path parameter must be encoded and decoded back exactly.
constexpr const char* kInstance = "a b*c~";

class StandIn {
 public:
  explicit StandIn(const std::string& scenario, const std::string& security_token = "") {
    api_port_ = test::FreePort();
    int gateway_port = test::FreePort();
    std::vector<std::string> argv = {test::kStandinBin,
                                     "--api-port",
                                     std::to_string(api_port_),
                                     "--gateway-port",
                                     std::to_string(gateway_port),
                                     "--access-key-id",
                                     kKeyId,
                                     "--access-key-secret",
                                     kSecret,
                                     "--instance-id",
                                     kInstance,
                                     "--scenario",
                                     scenario,
                                     "--ca-out",
                                     dir_ / "ca.pem"};
    if (!security_token.empty()) argv.insert(argv.end(), {"--security-token", security_token});
    process_ = std::make_unique<test::Process>(
        argv, test::Process::Options{.log_path = dir_ / "standin.log"});
    // Only the API port is awaited. EXPECT rather than ASSERT, since ASSERT cannot be used in a
    // constructor; a failure still records the log.
    EXPECT_TRUE(test::WaitForPort(api_port_)) << Log();
    gateway_base_ = "https://127.0.0.1:" + std::to_string(gateway_port);
    // The last argument 1 overwrites any value left by an earlier test.
    setenv("CORVISH_ENDPOINT", ("127.0.0.1:" + std::to_string(api_port_)).c_str(), 1);
    setenv("SSL_CERT_FILE", (dir_ / "ca.pem").c_str(), 1);
  }
  ~StandIn() {
    unsetenv("CORVISH_ENDPOINT");
    unsetenv("SSL_CERT_FILE");
  }
  std::string Log() const { return test::ReadFile(dir_ / "standin.log"); }
  bool Logged(const std::string& line) const { return Log().find(line) != std::string::npos; }
  const std::string& gateway_base() const { return gateway_base_; }

 private:
  test::TempDir dir_;
  int api_port_ = 0;
  std::string gateway_base_;
  std::unique_ptr<test::Process> process_;
};

// Builds a current-version client; a failed Init records a test failure but still returns the
// client.
Client Current(const std::string& token = "") {
  Client c = NewClient(kKeyId, kSecret, token, kRegion);
  EXPECT_TRUE(c.Init());
  return c;
}

TEST(OrraClient, TokenAndInstanceOfTheCurrentVersion) {
  StandIn cloud("normal");
  Client client = Current();
  auto token = client.GetToken(kInstance, 60);
  ASSERT_TRUE(token) << token.error().Text() << cloud.Log();
  EXPECT_EQ(token->size(), 48u);
  auto body = client.GetInstance(kInstance);
  ASSERT_TRUE(body) << body.error().Text();
  // The gateway URL carries the instance id unencoded, blank and star included.
  EXPECT_EQ((*body)->WebIDEUrl, cloud.gateway_base() + "/ide/?instance=a b*c~");
  EXPECT_EQ((*body)->UserVpc->VSwitchId, "vsw-standin");
  // The query encodes the blank as '+' and the star as %2A, while the path uses %20; the tilde
  // stays literal in both.
  EXPECT_TRUE(cloud.Logged("GET /api/v2/tokens?ExpireTime=60&InstanceId=a+b%2Ac~ -> 200"))
      << cloud.Log();
  EXPECT_TRUE(cloud.Logged("GET /api/v2/instances/a%20b%2Ac~ -> 200")) << cloud.Log();
}

TEST(OrraClient, LegacyVersionAnswersWhereTheCurrentOneDoesNot) {
  StandIn cloud("legacy-only");
  auto current = Current().GetInstance(kInstance);
  // In this scenario the current version answers 404 with an SDK error, which the legacy client
  // below does not get.
  ASSERT_FALSE(current);
  auto* sdk = current.error().As<runtime::SDKError>();
  ASSERT_NE(sdk, nullptr) << current.error().Text();
  EXPECT_EQ(sdk->StatusCode, 404);
  EXPECT_EQ(sdk->Code, "InstanceNotFound");

  LegacyClient legacy = NewLegacyClient(kKeyId, kSecret, "", kRegion);
  ASSERT_TRUE(legacy.Init());
  auto body = legacy.GetInstance(kInstance);
  // Checks both the outcome and the body inside it; the message depends on which one is missing.
  ASSERT_TRUE(body && *body) << (body ? "no body" : body.error().Text());
  EXPECT_EQ((*body)->WebIdeUrl, cloud.gateway_base() + "/ide/?instance=a b*c~");
  EXPECT_EQ((*body)->UserVpc->VswitchId, "vsw-standin");
  EXPECT_TRUE(cloud.Logged("GET /api/v1/instances/a%20b%2Ac~ -> 200")) << cloud.Log();
}

TEST(OrraClient, RefusalsBecomeErrors) {
  {
    StandIn cloud("token-refused");
    auto token = Current().GetToken(kInstance, 60);
    ASSERT_FALSE(token);
    // Unlike the 403 case below, only the error text is checked here.
    EXPECT_EQ(token.error().Text(), "getAccessTokenFailed:Forbidden-denied");
  }
  {
    StandIn cloud("error-403");
    auto token = Current().GetToken(kInstance, 60);
    ASSERT_FALSE(token);
    auto* sdk = token.error().As<runtime::SDKError>();
    ASSERT_NE(sdk, nullptr) << token.error().Text();
    EXPECT_EQ(sdk->StatusCode, 403);
    EXPECT_EQ(sdk->Code, "Forbidden.NoPermission");
  }
}

TEST(OrraClient, SecurityTokenTravelsWithTheCalls) {
  StandIn cloud("normal", "sts-orra");
  EXPECT_TRUE(Current("sts-orra").GetToken(kInstance, 60));
  auto without = Current().GetToken(kInstance, 60);
  ASSERT_FALSE(without);
  ASSERT_NE(without.error().As<runtime::SDKError>(), nullptr);
  EXPECT_EQ(without.error().As<runtime::SDKError>()->Code, "InvalidSecurityToken.Mismatch");
}

TEST(OrraClient, EndpointHostFollowsTheRegionUnlessOverridden) {
  unsetenv("CORVISH_ENDPOINT");
  EXPECT_EQ(EndpointHost("xx-north-1"), "qarm-orra.xx-north-1." + settings::ApiDomain());
  // An empty region leaves an empty label between the dots.
  EXPECT_EQ(EndpointHost(""), "qarm-orra.." + settings::ApiDomain());
  setenv("CORVISH_ENDPOINT", "10.0.0.7:8443", 1);
  // The override wins over the region and is returned verbatim, port included.
  EXPECT_EQ(EndpointHost("xx-north-1"), "10.0.0.7:8443");
  unsetenv("CORVISH_ENDPOINT");
}

TEST(OrraClient, OperationClientInsistsOnAnEndpoint) {
  openapi::Config config;
  config.SetAccessKeyId(kKeyId).SetAccessKeySecret(kSecret).SetRegionId(kRegion);
  // A client comes back even when the status is an error, so both must be checked.
  auto [client, status] = v20220101::NewClient(&config);
  ASSERT_NE(client, nullptr);
  ASSERT_FALSE(status);
  auto* sdk = status.error().As<runtime::SDKError>();
  ASSERT_NE(sdk, nullptr);
  EXPECT_EQ(sdk->Code, "ParameterMissing");
  EXPECT_EQ(sdk->Message, "'config.endpoint' can not be empty");

  config.SetEndpoint("private.example:9443");
  auto [with_endpoint, ok] = v20220101::NewClient(&config);
  ASSERT_TRUE(ok);
  EXPECT_EQ(with_endpoint->Endpoint, "private.example:9443");
  // An explicit endpoint leaves EndpointRule empty.
  EXPECT_EQ(with_endpoint->EndpointRule, "");
}

}  // namespace
}  // namespace corvish::orra
