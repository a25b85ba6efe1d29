// The signature-v3 style against the stand-in, which checks every signature on its own.
#include <regex>
#include <sstream>

#include "credentials/static_credentials.h"
#include "runtime/stream.h"
#include "tests/openapi/fixture.h"

namespace corvish::openapi::testing {
namespace {

using nlohmann::json;

Params GetTokenParams() {
  Params p;
  p.SetAction("GetToken")
      .SetVersion("2022-01-01")
      .SetProtocol("HTTPS")
      .SetPathname("/api/v2/tokens")
      .SetMethod("GET")
      .SetAuthType("AK")
      .SetBodyType("json")
      .SetReqBodyType("json");
  return p;
}

class V3Test : public StandInTest {
 protected:
  // One call through the v3 style with a scripted answer.
  Result<CallResult> Call(Client& client, const Params& params, const OpenApiRequest& request,
                          const json& answer = {{"status", 200}, {"json", {{"ok", true}}}}) {
    // Each call replaces the script with a one-answer list. Because the last answer repeats, every
    // attempt in this call gets it, and OnlyRequest sees only this call's traffic.
    standin().Script(json::array({answer}));
    return client.DoRequest(params, request, http::RuntimeOptions{});
  }
};

TEST_F(V3Test, SendsExactlyTheDefaultHeadersAndTheCallersQuery) {
  Client client = MakeClient();
  OpenApiRequest request;
  request.SetQuery(runtime::StringMap{{"InstanceId", "i-1"}, {"Flag", ""}, {"x y", "a+b*~"}});
  auto result =
      Call(client, GetTokenParams(), request, {{"json", {{"Token", "tk"}, {"RequestId", "r1"}}}});
  ASSERT_TRUE(result.has_value()) << result.error().Text();
  EXPECT_EQ(result->at("body").Find("Token")->ToText(), "tk");
  EXPECT_EQ(result->at("headers").Find("x-standin-request")->ToText(), "0");

  json record = OnlyRequest();
  EXPECT_EQ(record["auth"], json({{"style", "v3"}, {"ok", true}, {"reason", ""}}));
  EXPECT_EQ(record["method"], "GET");
  EXPECT_EQ(record["path"], "/api/v2/tokens");
  EXPECT_EQ(record["query"], json({{"InstanceId", "i-1"}, {"Flag", ""}, {"x y", "a+b*~"}}));
  // Exactly nine names are expected, so any extra default header or any missing one fails this
  // check.
  EXPECT_EQ(HeaderNames(record),
            (std::set<std::string>{"host", "x-hvn-version", "x-hvn-action", "user-agent",
                                   "x-hvn-date", "x-hvn-signature-nonce", "accept",
                                   "x-hvn-content-sha256", "authorization"}));
  EXPECT_EQ(test::Header(record, "host"), standin().endpoint());
  EXPECT_EQ(test::Header(record, "x-hvn-action"), "GetToken");
  EXPECT_EQ(test::Header(record, "x-hvn-version"), "2022-01-01");
  EXPECT_EQ(test::Header(record, "accept"), "application/json");
  // The request is a GET with no body, so the content hash is the hash of empty input.
  EXPECT_EQ(test::Header(record, "x-hvn-content-sha256"), kEmptySha256);
  EXPECT_TRUE(std::regex_match(*test::Header(record, "x-hvn-date"),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
  // 32 lowercase hex digits with fixed characters at the 13th and 17th positions.
  EXPECT_TRUE(std::regex_match(*test::Header(record, "x-hvn-signature-nonce"),
                               std::regex("[0-9a-f]{12}2[0-9a-f]{3}[89ab][0-9a-f]{15}")));
  // rfind(..., 0) == 0 is a starts-with test. The signed list is alphabetical and leaves out
  // user-agent and accept even though both are sent.
  EXPECT_EQ(test::Header(record, "authorization")
                ->rfind(std::string("HVN3-HMAC-SHA256 Credential=") + kAk +
                            ",SignedHeaders=host;"
                            "x-hvn-action;x-hvn-content-sha256;x-hvn-date;x-hvn-signature-nonce;"
                            "x-hvn-version,Signature=",
                        0),
            0u);
}

TEST_F(V3Test, UserAgentAdditionFollowsTheDefaultAfterOneSpace) {
  Config config;
  // Built from a plain key id and secret so the two clients differ only in the user-agent setting.
  config.SetAccessKeyId(kAk).SetAccessKeySecret(kSecret);
  Client plain = MakeClient(config);
  ASSERT_TRUE(Call(plain, GetTokenParams(), {}).has_value());
  const std::string base = *test::Header(OnlyRequest(), "user-agent");
  config.SetUserAgent("corvish/1.1.2");
  Client added = MakeClient(config);
  ASSERT_TRUE(Call(added, GetTokenParams(), {}).has_value());
  // The configured text is appended to the unchanged default after exactly one space.
  EXPECT_EQ(test::Header(OnlyRequest(), "user-agent"), base + " corvish/1.1.2");
}

TEST_F(V3Test, SecurityTokenTravelsInTwoSignedHeaders) {
  Client client = MakeClient(kStsToken);
  ASSERT_TRUE(Call(client, GetTokenParams(), {}).has_value());
  json record = OnlyRequest();
  EXPECT_TRUE(record["auth"]["ok"]) << record["auth"]["reason"];
  EXPECT_EQ(test::Header(record, "x-hvn-accesskey-id"), kStsAk);
  EXPECT_EQ(test::Header(record, "x-hvn-security-token"), kStsToken);
}

TEST_F(V3Test, AuthenticationVariants) {
  struct Case {
    const char* name;
    std::shared_ptr<credentials::Credential> credential;
    std::optional<std::string> authType;
    std::string style;
    std::set<std::string> present, absent;
  };
  const Case cases[] = {
      {"bearer",
       std::make_shared<credentials::BearerTokenCredential>(kBearer),
       "AK",
       "bearer",
       {"x-hvn-bearer-token"},
       {"authorization", "x-hvn-accesskey-id", "x-hvn-security-token"}},
      // No credential at all: signed with an empty key id and secret.
      {"none",
       nullptr,
       "AK",
       "v3",
       {"authorization"},
       {"x-hvn-bearer-token", "x-hvn-accesskey-id", "x-hvn-security-token"}},
      {"anonymous",
       std::make_shared<credentials::AccessKeyCredential>(kAk, kSecret),
       "Anonymous",
       "none",
       {"x-hvn-content-sha256", "x-hvn-date", "x-hvn-signature-nonce"},
       {"authorization", "x-hvn-bearer-token"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config config;
    config.SetCredential(c.credential);
    Client client = MakeClient(config);
    Params params = GetTokenParams();
    // AuthType is optional and is overwritten per case; the cases never leave it unset.
    params.AuthType = c.authType;
    ASSERT_TRUE(Call(client, params, {}).has_value());
    json record = OnlyRequest();
    EXPECT_EQ(record["auth"]["style"], c.style);
    EXPECT_TRUE(record["auth"]["ok"]) << record["auth"]["reason"];
    auto names = HeaderNames(record);
    // Streaming the header name labels which expected presence or absence failed.
    for (const auto& h : c.present) EXPECT_TRUE(names.contains(h)) << h;
    for (const auto& h : c.absent) EXPECT_FALSE(names.contains(h)) << h;
  }
}

TEST_F(V3Test, BodiesAreEncodedHashedAndTyped) {
  struct Case {
    const char* name;
    std::string reqBodyType;
    runtime::Value body;
    runtime::StreamRef stream;
    std::string wire, contentType;
  };
  const Case cases[] = {
      {"json", "json", runtime::Map{{"b", 1}, {"a", "x<y"}}, nullptr, R"({"a":"x\u003cy","b":1})",
       "application/json; charset=utf-8"},
      {"form", "formData",
       runtime::Map{{"Name", "x y"}, {"Tags", runtime::List{runtime::Map{{"Key", "a"}}}}}, nullptr,
       "Name=x+y&Tags.1.Key=a", "application/x-www-form-urlencoded"},
      // A stream wins over a body.
      {"stream", "json", runtime::Map{{"ignored", true}}, runtime::MakeStringStream("raw\x01"),
       "raw\x01", "application/octet-stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Client client = MakeClient();
    Params params = GetTokenParams();
    // POST so that a body is sent; only the request body type varies between cases.
    params.SetMethod("POST").SetReqBodyType(c.reqBodyType);
    OpenApiRequest request;
    request.Body = c.body;
    request.Stream = c.stream;
    // The style's content-type replaces the caller's.
    request.SetHeaders(runtime::StringMap{{"content-type", "text/plain"}});
    ASSERT_TRUE(Call(client, params, request).has_value());
    json record = OnlyRequest();
    EXPECT_TRUE(record["auth"]["ok"]) << record["auth"]["reason"];
    // The wire bytes and the content type must both match, so encoding and typing are checked
    // together.
    EXPECT_EQ(BodyText(record), c.wire);
    EXPECT_EQ(test::Header(record, "content-type"), c.contentType);
  }
}

TEST_F(V3Test, CallerHeadersReplaceDefaultsAndUnsetOnesAreSkipped) {
  Client client = MakeClient();
  OpenApiRequest request;
  request.SetHeaders(runtime::StringMap{{"accept", "text/plain"},
                                        {"x-hvn-extra", " v "},
                                        {"x-skipped", std::nullopt},
                                        {"content-type", "text/plain"}});
  ASSERT_TRUE(Call(client, GetTokenParams(), request).has_value());
  json record = OnlyRequest();
  EXPECT_TRUE(record["auth"]["ok"]) << record["auth"]["reason"];
  // A caller header of the same name replaces the default value rather than adding a second one.
  EXPECT_EQ(test::Header(record, "accept"), "text/plain");
  // Without a body the caller's content-type goes out, and is signed.
  EXPECT_EQ(test::Header(record, "content-type"), "text/plain");
  // A header whose value is unset is dropped entirely, not sent empty.
  EXPECT_FALSE(HeaderNames(record).contains("x-skipped"));
  // content-type appears in the SignedHeaders list, so the caller's value is covered by the
  // signature.
  EXPECT_NE(test::Header(record, "authorization")->find("content-type;"), std::string::npos);
}

TEST_F(V3Test, OtherAlgorithmsHashAndSignWithTheirDigest) {
  Config config;
  config.SetAccessKeyId(kAk).SetAccessKeySecret(kSecret).SetSignatureAlgorithm("HVN3-HMAC-SM3");
  Client client = MakeClient(config);
  Params params = GetTokenParams();
  params.SetMethod("POST");
  OpenApiRequest request;
  request.SetBody(runtime::Map{{"k", "v"}});
  ASSERT_TRUE(Call(client, params, request).has_value());
  json record = OnlyRequest();
  EXPECT_TRUE(record["auth"]["ok"]) << record["auth"]["reason"];
  EXPECT_EQ(test::Header(record, "authorization")->rfind("HVN3-HMAC-SM3 ", 0), 0u);

  // An algorithm the signer does not know: the hash header is still sent, empty.
  client.SignatureAlgorithm = "hvn3-hmac-sha256";
  auto result = Call(client, params, request, {{"enforce", false}, {"json", json::object()}});
  ASSERT_TRUE(result.has_value()) << result.error().Text();
  record = OnlyRequest();
  EXPECT_EQ(test::Header(record, "x-hvn-content-sha256"), "");
  // The last 11 characters are ",Signature=", so the signature value is empty.
  EXPECT_EQ(test::Header(record, "authorization")
                ->substr(test::Header(record, "authorization")->size() - 11),
            ",Signature=");
}

TEST_F(V3Test, RsaAlgorithmSignsWithAPkcs8Key) {
  test::TempDir dir;
  test::RunResult made = test::RunCommand({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt",
                                           "rsa_keygen_bits:2048", "-out", dir / "key.pem"});
  // openssl output is an unencrypted PKCS#8 PEM file; a non-zero exit prints its stderr.
  ASSERT_EQ(made.exit_code, 0) << made.err;
  // The bare Base64 body, as a user would paste it.
  std::string body;
  std::istringstream pem(test::ReadFile(dir / "key.pem"));
  for (std::string line; std::getline(pem, line);) {
    // Lines starting with "-----" are the PEM header and footer; every other line is kept with its
    // newline.
    if (line.rfind("-----", 0) != 0) body += line + "\n";
  }
  standin().AddAccessKey("rsa-ak", body);
  Config config;
  config.SetAccessKeyId("rsa-ak").SetAccessKeySecret(body).SetSignatureAlgorithm("HVN3-RSA-SHA256");
  Client client = MakeClient(config);
  ASSERT_TRUE(Call(client, GetTokenParams(), {}).has_value());
  json record = OnlyRequest();
  EXPECT_TRUE(record["auth"]["ok"]) << record["auth"]["reason"];
  const std::string auth = *test::Header(record, "authorization");
  // "Signature=" is 10 characters. A 2048-bit RSA signature is 256 bytes, which is 512 characters
  // in hex, so exactly 512 characters must follow.
  EXPECT_EQ(auth.size() - auth.find("Signature=") - 10, 512u);
}

TEST_F(V3Test, RpcStyleTakesTheClientsOneShotHeaders) {
  Client client = MakeClient();
  client.Headers = std::map<std::string, std::string>{{"x-hvn-once", "1"}, {"accept", "a/b"}};
  Params params = GetTokenParams();
  // Any other style leaves them alone.
  ASSERT_TRUE(Call(client, params, {}).has_value());
  EXPECT_FALSE(HeaderNames(OnlyRequest()).contains("x-hvn-once"));
  ASSERT_TRUE(client.Headers.has_value());

  params.SetStyle("RPC");
  ASSERT_TRUE(Call(client, params, {}).has_value());
  json record = OnlyRequest();
  EXPECT_TRUE(record["auth"]["ok"]) << record["auth"]["reason"];
  EXPECT_EQ(test::Header(record, "x-hvn-once"), "1");
  EXPECT_EQ(test::Header(record, "accept"), "a/b");
  // After one RPC call the client's Headers are reset, so the third call goes out without them.
  EXPECT_FALSE(client.Headers.has_value());
  ASSERT_TRUE(Call(client, params, {}).has_value());
  EXPECT_FALSE(HeaderNames(OnlyRequest()).contains("x-hvn-once"));
}

TEST_F(V3Test, RequiredParamsAreValidatedBeforeAnyAttempt) {
  Client client = MakeClient();
  Params params = GetTokenParams();
  params.Pathname.reset();
  params.Method.reset();
  standin().Script(json::array());
  auto result = client.DoRequest(params, {}, http::RuntimeOptions{});
  ASSERT_FALSE(result.has_value());
  // Both fields are missing, yet only the pathname error is reported.
  EXPECT_EQ(result.error().Text(), "pathname should be setted");
  EXPECT_TRUE(standin().Requests().empty());
  params = GetTokenParams();
  params.Style.reset();  // the one optional field
  EXPECT_TRUE(Call(client, params, {}).has_value());
}

struct ErrorCase {
  const char* name;
  json answer;
  std::string code, message;
  std::optional<int64_t> statusCode;
};

TEST_F(V3Test, ErrorAnswersBecomeSdkErrors) {
  // Builds a raw answer with an explicit content type and an unparsed body text.
  const auto xml = [](int status, std::string type, std::string body) {
    return json{{"status", status}, {"headers", {{"Content-Type", type}}}, {"body", body}};
  };
  // The message is "code: <status>, <message> request id: <id>", with "<nil>" for a missing part.
  // An empty RequestId falls through to requestId, and a number code and a boolean message are
  // shown as text.
  const ErrorCase cases[] = {
      {"upper",
       {{"status", 403},
        {"json", {{"Code", "Forbidden"}, {"Message", "No permission"}, {"RequestId", "A1"}}}},
       "Forbidden",
       "code: 403, No permission request id: A1",
       403},
      {"lower",
       {{"status", 404},
        {"json", {{"code", "NotFound"}, {"message", "gone"}, {"requestId", "r-1"}}}},
       "NotFound",
       "code: 404, gone request id: r-1",
       404},
      // Only the ROA JSON style knows "requestid".
      {"requestid",
       {{"status", 404},
        {"json", {{"code", "NotFound"}, {"message", "gone"}, {"requestid", "r-1"}}}},
       "NotFound",
       "code: 404, gone request id: <nil>",
       404},
      {"empty id",
       {{"status", 400}, {"json", {{"Code", "C"}, {"RequestId", ""}, {"requestId", "r2"}}}},
       "C",
       "code: 400, <nil> request id: r2",
       400},
      {"bare",
       {{"status", 400}, {"json", json::object()}},
       "<nil>",
       "code: 400, <nil> request id: <nil>",
       400},
      {"number code",
       {{"status", 599}, {"json", {{"Code", 7}, {"Message", true}}}},
       "7",
       "code: 599, true request id: <nil>",
       599},
      {"xml",
       xml(503, "text/xml;charset=utf-8",
           "<?xml version=\"1.0\"?><Error><Code>Busy</Code><Message>later</Message>"
           "<RequestId>x1</RequestId></Error>"),
       "Busy", "code: 503, later request id: x1", 503},
  };
  Client client = MakeClient();
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = Call(client, GetTokenParams(), {}, c.answer);
    ASSERT_FALSE(result.has_value());
    const runtime::SDKError& err = AsSdkError(result.error());
    EXPECT_EQ(err.Code, c.code);
    EXPECT_EQ(err.Message, c.message);
    EXPECT_EQ(err.StatusCode, c.statusCode);
    // Data must carry the HTTP status as a statusCode field next to the body fields.
    EXPECT_NE(err.Data.value_or("").find("\"statusCode\":" + std::to_string(*c.statusCode)),
              std::string::npos)
        << err.Data.value_or("");
  }
}

TEST_F(V3Test, ErrorTextIsTheFiveLineFrame) {
  Client client = MakeClient();
  auto result = Call(
      client, GetTokenParams(), {},
      {{"status", 403}, {"json", {{"Code", "Forbidden"}, {"Message", "No"}, {"RequestId", "A1"}}}});
  ASSERT_FALSE(result.has_value());
  // Data is the error body with statusCode added and its keys sorted.
  EXPECT_EQ(result.error().Text(),
            "SDKError:\n   StatusCode: 403\n   Code: Forbidden\n"
            "   Message: code: 403, No request id: A1\n"
            "   Data: {\"Code\":\"Forbidden\",\"Message\":\"No\",\"RequestId\":\"A1\","
            "\"statusCode\":403}\n");
}

TEST_F(V3Test, UnreadableErrorBodiesAreTheReadersErrors) {
  // Every case here must produce an error that is not an SDKError; it comes from reading the body.
  const json cases[] = {
      // A space or capitals in the XML type: read as JSON, which it is not.
      {{"status", 500},
       {"headers", {{"Content-Type", "text/xml; charset=utf-8"}}},
       {"body", "<Error><Code>X</Code></Error>"}},
      {{"status", 500},
       {"headers", {{"Content-Type", "TEXT/XML;charset=utf-8"}}},
       {"body", "<Error><Code>X</Code></Error>"}},
      // XML without an Error element, and XML that is not well-formed.
      {{"status", 500},
       {"headers", {{"Content-Type", "text/xml;charset=utf-8"}}},
       {"body", "<Other><Code>X</Code></Other>"}},
      {{"status", 500},
       {"headers", {{"Content-Type", "text/xml;charset=utf-8"}}},
       {"body", "<Error><Code>"}},
      // An empty JSON error body and a JSON list.
      {{"status", 502}, {"body", ""}},
      {{"status", 502}, {"json", {1, 2}}},
  };
  Client client = MakeClient();
  for (const json& answer : cases) {
    SCOPED_TRACE(answer.dump());
    auto result = Call(client, GetTokenParams(), {}, answer);
    ASSERT_FALSE(result.has_value());
    // A null As<SDKError>() means the error was raised while reading the body, not built from it.
    EXPECT_EQ(result.error().As<runtime::SDKError>(), nullptr) << result.error().Text();
  }
}

TEST_F(V3Test, SuccessBodiesAreDecodedByBodyType) {
  struct Case {
    std::optional<std::string> bodyType;
    json answer;
    std::optional<runtime::Value> body;  // nullopt: no body entry
    bool ok = true;
  };
  // "byte" Base64-encodes the raw text ("hi" becomes "aGk="); "array" keeps numbers as JsonNumber
  // text; "none" leaves no body entry.
  const Case cases[] = {
      {"string", {{"body", "plain text"}}, runtime::Value("plain text")},
      {"byte", {{"body", "hi"}}, runtime::Value("aGk=")},
      {"array", {{"json", {1, "x"}}}, runtime::Value(runtime::List{runtime::JsonNumber{"1"}, "x"})},
      {"json", {{"body", R"({"n":12345678901234567890.0})"}}, std::nullopt},
      {"none", {{"body", "ignored"}}, std::nullopt},
      // This style has no 204 rule: an empty body is not a JSON object.
      {"json", {{"status", 204}}, std::nullopt, false},
      {"json", {{"json", {1}}}, std::nullopt, false},
      // 600 is not an error answer.
      {"string", {{"status", 600}, {"body", "odd"}}, runtime::Value("odd")},
  };
  Client client = MakeClient();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer.dump() + " as " + c.bodyType.value_or("unset"));
    Params params = GetTokenParams();
    params.BodyType = c.bodyType;
    auto result = Call(client, params, {}, c.answer);
    // ok false cases must fail. The ternary avoids calling error() on a success.
    ASSERT_EQ(result.has_value(), c.ok) << (result ? "" : result.error().Text());
    if (!c.ok) {
      EXPECT_EQ(result.error().As<runtime::SDKError>(), nullptr);
      continue;
    }
    EXPECT_TRUE(result->contains("headers"));
    if (c.body) {
      EXPECT_EQ(result->at("body"), *c.body);
    } else if (c.bodyType == "json") {
      // The big number keeps its exact digits instead of being rounded to a double.
      EXPECT_EQ(result->at("body").Find("n")->ToText(), "12345678901234567890.0");
    } else {
      EXPECT_FALSE(result->contains("body"));
    }
  }
}

TEST_F(V3Test, BinaryBodyIsTheUnreadStream) {
  Client client = MakeClient();
  Params params = GetTokenParams();
  params.SetBodyType("binary");
  auto result = Call(client, params, {}, {{"body", "bytes\x02"}});
  ASSERT_TRUE(result.has_value()) << result.error().Text();
  const runtime::StreamRef* stream = result->at("body").AsStream();
  ASSERT_NE(stream, nullptr);
  // The body stays an unread stream, so ReadAll gets every byte, including the control byte.
  EXPECT_EQ(runtime::ReadAll(**stream).value(), "bytes\x02");
}

}  // namespace
}  // namespace corvish::openapi::testing
