/*
 * Tests the client's setup: Init's choice of credential and its copy of the settings,
 * CheckConfig's endpoint check, the accessors passing on credential errors, and what DefaultAny
 * counts as unset. A credential whose key accessors all fail lets the tests see whether Init used
 * or ignored a given credential, and whether its errors reach the caller untouched.
 */
#include "openapi/client.h"

#include <gtest/gtest.h>

#include "runtime/sdk_error.h"

namespace corvish::openapi {
namespace {

// A credential whose refresh fails, as a refreshing kind's would.
class FailingCredential final : public credentials::Credential {
 public:
  // Each key accessor fails while the bearer token and type succeed, so a test can tell which path
  // was read.
  Result<std::string> GetAccessKeyId() override { return Fail("refresh failed"); }
  Result<std::string> GetAccessKeySecret() override { return Fail("refresh failed"); }
  std::string GetBearerToken() override { return "b"; }
  Result<std::string> GetSecurityToken() override { return Fail("refresh failed"); }
  std::string GetType() override { return "failing"; }
};

// ASSERT inside a helper returns only from the helper, so the calling test goes on after a
// failure. The error must be an SDKError, checked by its code and message, not a plain one.
void ExpectParameterMissing(const Status& st, const std::string& message) {
  ASSERT_FALSE(st.has_value());
  auto* sdk = st.error().As<runtime::SDKError>();
  ASSERT_NE(sdk, nullptr) << st.error().Text();
  EXPECT_EQ(sdk->Code, "ParameterMissing");
  EXPECT_EQ(sdk->Message, message);
}

TEST(ClientInit, AbsentConfigIsRefusedAndChangesNothing) {
  Client client;
  client.Endpoint = "kept";
  // Refused before any field is touched, so the preset Endpoint survives.
  ExpectParameterMissing(client.Init(nullptr), "'config' can not be unset");
  EXPECT_EQ(client.Endpoint, "kept");
}

// With nothing set, no credential is made and every accessor yields an empty string rather than an
// error.
TEST(ClientInit, AnEmptyConfigPasses) {
  Client client;
  Config config;
  ASSERT_TRUE(client.Init(&config).has_value());
  EXPECT_EQ(client.Credential, nullptr);
  EXPECT_EQ(client.GetAccessKeyId().value(), "");
  EXPECT_EQ(client.GetAccessKeySecret().value(), "");
  EXPECT_EQ(client.GetSecurityToken().value(), "");
  EXPECT_EQ(client.GetBearerToken(), "");
  EXPECT_EQ(client.GetType(), "");
}

TEST(ClientInit, KeyPairMakesTheCredentialKindAndOverwritesType) {
  struct Case {
    std::optional<std::string> token;
    std::string type;
  };
  // Unset and empty tokens both give "access_key"; only a non-empty token gives "sts".
  for (const Case& c : {Case{{}, "access_key"}, Case{"", "access_key"}, Case{"tok", "sts"}}) {
    Config config;
    // The preset "bearer" shows that Init overwrites Type whenever it builds from a key pair.
    config.SetAccessKeyId("id").SetAccessKeySecret("secret").SetType("bearer");
    config.SecurityToken = c.token;
    // A ready credential is ignored when the key pair is complete.
    config.SetCredential(std::make_shared<FailingCredential>());
    Client client;
    ASSERT_TRUE(client.Init(&config).has_value());
    EXPECT_EQ(config.Type, c.type);
    EXPECT_EQ(client.GetType(), c.type);
    // Reading "id" back shows the built credential is in use, since the failing one would return
    // an error.
    EXPECT_EQ(client.GetAccessKeyId().value(), "id");
    EXPECT_EQ(client.GetAccessKeySecret().value(), "secret");
    EXPECT_EQ(client.GetSecurityToken().value(), c.token.value_or(""));
  }
}

TEST(ClientInit, IncompleteKeyPairFallsBackToTheConfiguredCredential) {
  auto given = std::make_shared<FailingCredential>();
  // Either half of the pair left empty makes it incomplete.
  for (auto [id, secret] : {std::pair{"id", ""}, std::pair{"", "secret"}}) {
    Config config;
    config.SetAccessKeyId(id).SetAccessKeySecret(secret);
    Client bare;
    ASSERT_TRUE(bare.Init(&config).has_value());
    EXPECT_EQ(bare.Credential, nullptr);
    // Type stays unset when no credential is built from keys.
    EXPECT_FALSE(config.Type.has_value());

    config.SetCredential(given);
    Client client;
    ASSERT_TRUE(client.Init(&config).has_value());
    EXPECT_EQ(client.Credential, given);  // shared, not copied
  }
}

// Each setting gets a distinct value, so a mix-up between two fields would show.
TEST(ClientInit, CopiesSettingsButNotTypeOrOpenPlatformEndpoint) {
  Config config;
  config.SetEndpoint("e")
      .SetEndpointType("t")
      .SetNetwork("n")
      .SetSuffix("s")
      .SetProtocol("HTTPS")
      .SetMethod("POST")
      .SetRegionId("r")
      .SetUserAgent("ua")
      .SetReadTimeout(5)
      .SetConnectTimeout(6)
      .SetHttpProxy("hp")
      .SetHttpsProxy("hsp")
      .SetNoProxy("np")
      .SetSocks5Proxy("sp")
      .SetSocks5NetWork("tcp")
      .SetMaxIdleConns(7)
      .SetSignatureVersion("sv")
      .SetSignatureAlgorithm("sa")
      .SetOpenPlatformEndpoint("o")
      .SetType("x");
  Client client;
  ASSERT_TRUE(client.Init(&config).has_value());
  EXPECT_EQ(client.Endpoint, "e");
  EXPECT_EQ(client.EndpointType, "t");
  EXPECT_EQ(client.Network, "n");
  EXPECT_EQ(client.Suffix, "s");
  EXPECT_EQ(client.Protocol, "HTTPS");
  EXPECT_EQ(client.Method, "POST");
  EXPECT_EQ(client.RegionId, "r");
  EXPECT_EQ(client.UserAgent, "ua");
  EXPECT_EQ(client.ReadTimeout, 5);
  EXPECT_EQ(client.ConnectTimeout, 6);
  EXPECT_EQ(client.HttpProxy, "hp");
  EXPECT_EQ(client.HttpsProxy, "hsp");
  EXPECT_EQ(client.NoProxy, "np");
  EXPECT_EQ(client.Socks5Proxy, "sp");
  EXPECT_EQ(client.Socks5NetWork, "tcp");
  EXPECT_EQ(client.MaxIdleConns, 7);
  EXPECT_EQ(client.SignatureVersion, "sv");
  EXPECT_EQ(client.SignatureAlgorithm, "sa");
  // OpenPlatformEndpoint is not copied by Init.
  EXPECT_FALSE(client.OpenPlatformEndpoint.has_value());
  EXPECT_EQ(config.Type, "x");  // no key pair: the caller's Type stays

  // Later changes to the record do not reach the client.
  config.SetEndpoint("changed");
  EXPECT_EQ(client.Endpoint, "e");
}

TEST(ClientInit, ReInitKeepsACredentialItDoesNotReplace) {
  Config keys;
  keys.SetAccessKeyId("id").SetAccessKeySecret("secret");
  Client client;
  ASSERT_TRUE(client.Init(&keys).has_value());
  Config none;
  none.SetEndpoint("e2");
  // The second config has neither keys nor a credential, so the first credential stays while
  // Endpoint is replaced.
  ASSERT_TRUE(client.Init(&none).has_value());
  EXPECT_EQ(client.GetAccessKeyId().value(), "id");
  EXPECT_EQ(client.Endpoint, "e2");
}

TEST(ClientCheckConfig, NeedsAnEndpointOrARule) {
  struct Case {
    std::optional<std::string> rule, endpoint;
    bool ok;
  };
  // A non-empty rule passes whatever the endpoint; without one, only a non-empty endpoint passes.
  const Case cases[] = {
      {{}, {}, false},    {"", "", false},        {"", {}, false},
      {"", "host", true}, {"regional", {}, true}, {"regional", "host", true},
  };
  for (const Case& c : cases) {
    Client client;
    client.EndpointRule = c.rule;
    Config config;
    config.Endpoint = c.endpoint;
    Status st = client.CheckConfig(config);
    if (c.ok) {
      EXPECT_TRUE(st.has_value());
    } else {
      ExpectParameterMissing(st, "'config.endpoint' can not be empty");
    }
  }
}

TEST(ClientAccessors, PassOnTheCredentialsFailure) {
  Client client;
  client.Credential = std::make_shared<FailingCredential>();
  // All three key accessors return the credential's own error text, not wrapped.
  for (auto r : {client.GetAccessKeyId(), client.GetAccessKeySecret(), client.GetSecurityToken()}) {
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), "refresh failed");
  }
  // The bearer token and type are plain strings and pass straight through.
  EXPECT_EQ(client.GetBearerToken(), "b");
  EXPECT_EQ(client.GetType(), "failing");
}

TEST(DefaultAny, MissingNullAndEmptyTextAreUnset) {
  using runtime::Value;
  const Value fallback("d");
  EXPECT_EQ(DefaultAny(Value(), fallback), fallback);
  EXPECT_EQ(DefaultAny(Value(""), fallback), fallback);
  // A null model reference counts as unset, like an absent value or "".
  EXPECT_EQ(DefaultAny(Value(runtime::ModelRef()), fallback), fallback);
  // Set values that look empty or false are kept: false, zero, a zero JSON number, an empty map
  // and an empty list.
  for (const Value& v :
       {Value("x"), Value(false), Value(std::int64_t{0}), Value(runtime::JsonNumber{"0"}),
        Value(runtime::Map{}), Value(runtime::List{})}) {
    EXPECT_EQ(DefaultAny(v, fallback), v) << v.ToText();
  }
}

}  // namespace
}  // namespace corvish::openapi
