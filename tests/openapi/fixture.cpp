/*
 * Keeps one HTTPS service, started lazily and shared by every test, which knows two access key
 * pairs, an STS token and a bearer token. It is deleted by a gtest global environment when the
 * program ends. standin() also points SSL_CERT_FILE at the service's CA, and MakeClient calls it
 * before building a client, so clients see the CA from their first connection. The remaining
 * helpers read back recorded requests, unwrap SDKError values and decode base64 bodies.
 */
#include "tests/openapi/fixture.h"

#include <stdlib.h>

#include "common/text.h"
#include "crypto/crypto.h"

namespace corvish::openapi::testing {

namespace {

// The pointer is null until the first standin() call, and null again after TearDown.
test::StandIn* shared_standin = nullptr;

// Stops the stand-in when the test program ends.
class StandInEnvironment : public ::testing::Environment {
 public:
  void TearDown() override {
    delete shared_standin;
    shared_standin = nullptr;
  }
};
// Registration happens during static initialization, and gtest takes ownership of the environment
// object.
[[maybe_unused]] auto* const environment =
    ::testing::AddGlobalTestEnvironment(new StandInEnvironment);

}  // namespace

test::StandIn& StandInTest::standin() {
  if (!shared_standin) {
    shared_standin = new test::StandIn({
        {"access_keys", {{kAk, kSecret}, {kStsAk, kStsSecret}, {"", ""}}},
        {"sts_tokens", {{kStsAk, kStsToken}}},
        {"bearer_tokens", {kBearer}},
    });
    // The last argument, 1, overwrites any SSL_CERT_FILE already set, so the service's CA is the
    // one trusted.
    setenv("SSL_CERT_FILE", shared_standin->ca_pem().c_str(), 1);
  }
  return *shared_standin;
}

Client StandInTest::MakeClient(std::optional<std::string> token) {
  Config config;
  if (token) {
    config.SetAccessKeyId(kStsAk).SetAccessKeySecret(kStsSecret).SetSecurityToken(*token);
  } else {
    config.SetAccessKeyId(kAk).SetAccessKeySecret(kSecret);
  }
  return MakeClient(config);
}

Client StandInTest::MakeClient(Config config) {
  // config arrives by value, so the caller's Config is untouched, while any endpoint or protocol
  // it carried is replaced.
  config.SetEndpoint(standin().endpoint()).SetProtocol("HTTPS");
  Client client;
  // EXPECT is used because ASSERT cannot appear in a function returning a value; a client whose
  // Init failed is still returned.
  EXPECT_TRUE(client.Init(&config).has_value());
  return client;
}

nlohmann::json StandInTest::OnlyRequest() {
  auto requests = standin().Requests();
  EXPECT_EQ(requests.size(), 1u);
  // When nothing was recorded, an empty object comes back so callers can still index into it.
  return requests.empty() ? nlohmann::json::object() : requests.back();
}

std::set<std::string> HeaderNames(const nlohmann::json& record) {
  std::set<std::string> names;
  for (const auto& pair : record["headers"]) {
    std::string name = text::ToLower(pair[0].get<std::string>());
    if (name != "content-length") names.insert(name);
  }
  return names;
}

const runtime::SDKError& AsSdkError(const Error& err) {
  // The static default keeps the returned reference valid after a failed lookup.
  static const runtime::SDKError none;
  auto* sdk = err.As<runtime::SDKError>();
  EXPECT_NE(sdk, nullptr) << "not an SDKError: " << err.Text();
  return sdk ? *sdk : none;
}

std::string BodyText(const nlohmann::json& record) {
  auto decoded = crypto::Base64Decode(record["body"].get<std::string>());
  // An undecodable body reads as an empty string.
  return decoded ? *decoded : std::string();
}

Params InstanceParams() {
  Params p;
  p.SetAction("GetInstance")
      .SetVersion("2022-01-01")
      .SetProtocol("HTTPS")
      .SetPathname("/api/v2/instances/i-1")
      .SetMethod("GET")
      .SetAuthType("AK")
      .SetBodyType("json")
      .SetReqBodyType("json");
  return p;
}

}  // namespace corvish::openapi::testing
