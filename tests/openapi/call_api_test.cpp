// CallApi end to end: configuration in, a signed HTTPS call to the stand-in, the result map
// out; and the choice of request style.
#include "tests/openapi/fixture.h"

namespace corvish::openapi::testing {
namespace {

using nlohmann::json;

// Adds nothing to the shared fixture, so each test here runs against the one service that the
// whole suite uses.
class CallApiTest : public StandInTest {};

TEST_F(CallApiTest, SignedCallWithStaticKeyAndWithStsToken) {
  const json answer = {
      {"status", 200},
      {"json", {{"InstanceId", "i-1"}, {"WebIDEUrl", "https://ide/x"}, {"Success", true}}}};
  // The loop runs twice. An empty optional gives the plain access key pair, and kStsToken gives
  // the STS pair plus its token, so both credential kinds go through the same assertions.
  for (std::optional<std::string> token :
       {std::optional<std::string>(), std::optional<std::string>(kStsToken)}) {
    SCOPED_TRACE(token ? "sts" : "access key");
    Config config;
    config.SetAccessKeyId(token ? kStsAk : kAk)
        .SetAccessKeySecret(token ? kStsSecret : kSecret)
        .SetRegionId("xx-north-1")
        .SetEndpoint(standin().endpoint());
    if (token) config.SetSecurityToken(*token);
    Client client;
    ASSERT_TRUE(client.Init(&config).has_value());
    ASSERT_TRUE(client.CheckConfig(config).has_value());
    // Type is derived from the credentials: a set security token yields "sts", and its absence
    // yields "access_key".
    EXPECT_EQ(config.Type, token ? "sts" : "access_key");

    // The answer is queued before the call, and OnlyRequest later reads back the single request
    // that the call produced.
    standin().Script(json::array({answer}));
    Params params = InstanceParams();
    OpenApiRequest request;
    request.SetQuery(runtime::StringMap{{"Verbose", "true"}});
    // Default RuntimeOptions leave autoretry off, so exactly one attempt reaches the service.
    auto result = client.CallApi(&params, request, http::RuntimeOptions{});
    ASSERT_TRUE(result.has_value()) << result.error().Text();
    EXPECT_EQ(result->at("body").Find("WebIDEUrl")->ToText(), "https://ide/x");
    EXPECT_EQ(result->at("body").Find("Success")->ToText(), "true");
    EXPECT_EQ(result->at("headers").Find("content-type")->ToText(),
              "application/json;charset=utf-8");

    json record = OnlyRequest();
    // InstanceParams selects signature v3, and the service records its own verdict; an empty
    // reason means the signature verified.
    EXPECT_EQ(record["auth"], json({{"style", "v3"}, {"ok", true}, {"reason", ""}}));
    // The token header is present only in the STS pass, and is absent rather than empty for the
    // access key pass.
    EXPECT_EQ(test::Header(record, "x-hvn-security-token"),
              token ? std::optional<std::string>(kStsToken) : std::nullopt);
  }
}

TEST_F(CallApiTest, WrongSecretIsRefusedByTheService) {
  Config config;
  config.SetAccessKeyId(kAk).SetAccessKeySecret("not-the-secret");
  // The key id is registered with the service but the secret is not. With nothing scripted, the
  // failure comes from the service's signature check and surfaces as an SDKError with code
  // IncompleteSignature.
  Client client = MakeClient(config);
  standin().Script(json::array());
  Params params = InstanceParams();
  auto result = client.CallApi(&params, {}, {});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(AsSdkError(result.error()).Code, "IncompleteSignature");
}

TEST_F(CallApiTest, AbsentParamsAreRefused) {
  Client client = MakeClient();
  // A null params pointer is refused before any request is sent.
  auto result = client.CallApi(nullptr, {}, {});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(AsSdkError(result.error()).Code, "ParameterMissing");
  EXPECT_EQ(AsSdkError(result.error()).Message, "'params' can not be unset");
}

TEST_F(CallApiTest, SignatureAlgorithmAndStyleChooseTheRequestStyle) {
  struct Case {
    std::optional<std::string> algorithm, style, reqBodyType;
    std::string wireStyle, path, contentType;
  };
  // Read down the rows: an algorithm other than lower-case "v2" (unset, "V2" or empty) gives v3,
  // keeps the path and sends JSON. With "v2", style "ROA" gives roa, and its reqBodyType picks
  // JSON for "json" and a form otherwise. Style "rpc" or an unset style gives rpc, which posts to
  // "/" as a form.
  const Case cases[] = {
      {{}, "ROA", "json", "v3", "/p", "application/json; charset=utf-8"},
      {"V2", "ROA", "json", "v3", "/p", "application/json; charset=utf-8"},
      {"", "RPC", "json", "v3", "/p", "application/json; charset=utf-8"},
      {"v2", "ROA", "json", "roa", "/p", "application/json; charset=utf-8"},
      {"v2", "ROA", {}, "roa", "/p", "application/x-www-form-urlencoded"},
      {"v2", "ROA", "form", "roa", "/p", "application/x-www-form-urlencoded"},
      {"v2", "rpc", "json", "rpc", "/", "application/x-www-form-urlencoded"},
      {"v2", {}, "json", "rpc", "/", "application/x-www-form-urlencoded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.algorithm.value_or("unset") + " " + c.style.value_or("unset") + " " +
                 c.reqBodyType.value_or("unset"));
    Config config;
    config.SetAccessKeyId(kAk).SetAccessKeySecret(kSecret);
    config.SignatureAlgorithm = c.algorithm;
    Client client = MakeClient(config);
    Params params = InstanceParams();
    params.SetPathname("/p").SetMethod("POST");
    params.Style = c.style;
    params.ReqBodyType = c.reqBodyType;
    if (c.wireStyle == "v3" && c.algorithm) {
      // The algorithm names the v3 signer too; an unknown name signs with nothing.
      standin().Script(json::array({{{"enforce", false}, {"json", json::object()}}}));
    } else {
      // Rows without an algorithm, and every older-style row, run against the service's own
      // verification with no scripted answer.
      standin().Script(json::array());
    }
    OpenApiRequest request;
    // A body is set so that the content-type header shows which encoding the chosen style used.
    request.SetBody(runtime::Map{{"k", "v"}});
    auto result = client.CallApi(&params, request, {});
    ASSERT_TRUE(result.has_value()) << result.error().Text();
    json record = OnlyRequest();
    EXPECT_EQ(record["auth"]["style"], c.wireStyle);
    EXPECT_EQ(record["path"], c.path);
    EXPECT_EQ(test::Header(record, "content-type"), c.contentType);
  }
}

}  // namespace
}  // namespace corvish::openapi::testing
