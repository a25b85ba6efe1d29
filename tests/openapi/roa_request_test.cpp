// The ROA styles (JSON and form bodies) against the stand-in's own ROA verifier.
#include <regex>

#include "tests/openapi/fixture.h"

namespace corvish::openapi::testing {
namespace {

using nlohmann::json;
using Str = std::optional<std::string>;

// Call scripts one answer, then sends a fixed action, version and path with the caller's method
// and body type.
class RoaTest : public StandInTest {
 protected:
  // One ROA call; `form` picks DoROARequestWithForm.
  Result<CallResult> Call(Client& client, bool form, const OpenApiRequest& request,
                          const json& answer = {{"json", {{"ok", true}}}}, Str method = "POST",
                          Str bodyType = "json") {
    standin().Script(json::array({answer}));
    const Str action = "CreateThing", version = "2021-02-26", protocol = "HTTPS", authType = "AK",
              path = "/api/things";
    // Both entry points take the same arguments. The trailing {} is default runtime options, so
    // there is a single attempt.
    return form ? client.DoROARequestWithForm(action, version, protocol, method, authType, path,
                                              bodyType, request, {})
                : client.DoROARequest(action, version, protocol, method, authType, path, bodyType,
                                      request, {});
  }
};

// The expected set holds nine default headers plus authorization.
TEST_F(RoaTest, SendsTheNineDefaultHeadersSigned) {
  for (bool form : {false, true}) {
    SCOPED_TRACE(form ? "form" : "json");
    Client client = MakeClient();
    OpenApiRequest request;
    // The Flag entry checks that an empty value still travels as a key.
    request.SetQuery(runtime::StringMap{{"InstanceId", "i-1"}, {"Flag", ""}});
    ASSERT_TRUE(Call(client, form, request).has_value());
    json record = OnlyRequest();
    EXPECT_EQ(record["auth"], json({{"style", "roa"}, {"ok", true}, {"reason", ""}}));
    EXPECT_EQ(record["path"], "/api/things");
    EXPECT_EQ(record["query"], json({{"InstanceId", "i-1"}, {"Flag", ""}}));
    EXPECT_EQ(
        HeaderNames(record),
        (std::set<std::string>{"date", "host", "accept", "x-hvn-signature-nonce",
                               "x-hvn-signature-method", "x-hvn-signature-version", "x-hvn-version",
                               "x-hvn-action", "user-agent", "authorization"}));
    // The date must be an RFC 1123-style GMT timestamp.
    EXPECT_TRUE(std::regex_match(*test::Header(record, "date"),
                                 std::regex(R"([A-Z][a-z]{2}, \d\d [A-Z][a-z]{2} \d{4} )"
                                            R"(\d\d:\d\d:\d\d GMT)")));
    EXPECT_EQ(test::Header(record, "x-hvn-signature-method"), "HMAC-SHA1");
    EXPECT_EQ(test::Header(record, "x-hvn-signature-version"), "1.0");
    // rfind with position 0 is a prefix test: authorization must start with "hvn ", the key id and
    // a colon.
    EXPECT_EQ(test::Header(record, "authorization")->rfind(std::string("hvn ") + kAk + ":", 0), 0u);
  }
}

TEST_F(RoaTest, SecurityTokenAddsTwoSignedHeaders) {
  // With the token given, MakeClient uses the STS key pair.
  Client client = MakeClient(kStsToken);
  ASSERT_TRUE(Call(client, false, {}).has_value());
  json record = OnlyRequest();
  EXPECT_TRUE(record["auth"]["ok"]) << record["auth"]["reason"];
  EXPECT_EQ(test::Header(record, "x-hvn-accesskey-id"), kStsAk);
  EXPECT_EQ(test::Header(record, "x-hvn-security-token"), kStsToken);
}

TEST_F(RoaTest, BodiesAndContentType) {
  struct Case {
    const char* name;
    bool form;
    runtime::Value body;
    std::string wire, contentType;
  };
  // As a form body, nested maps flatten to dotted keys and list items are numbered from 1. Keys
  // are sorted in both encodings, and a space becomes '+', as in Name=x+y.
  const runtime::Map nested{{"Name", "x y"},
                            {"Tags", runtime::List{runtime::Map{{"Key", "a"}, {"Value", "b"}},
                                                   runtime::Map{{"Key", "c"}}}},
                            {"Filter", runtime::Map{{"Status", "Running"}}}};
  const Case cases[] = {
      {"json", false, nested,
       R"({"Filter":{"Status":"Running"},"Name":"x y","Tags":[{"Key":"a","Value":"b"},{"Key":"c"}]})",
       "application/json; charset=utf-8"},
      {"form", true, nested,
       "Filter.Status=Running&Name=x+y&Tags.1.Key=a&Tags.1.Value=b&Tags.2.Key=c",
       "application/x-www-form-urlencoded"},
      // Without a body the caller's content-type goes out unchanged (and is signed).
      {"json, no body", false, runtime::Value(), "", "text/plain"},
      {"form, no body", true, runtime::Value(), "", "text/plain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Client client = MakeClient();
    OpenApiRequest request;
    request.SetBody(c.body).SetHeaders(
        runtime::StringMap{{"content-type", "text/plain"}, {"accept", "text/csv"}});
    ASSERT_TRUE(Call(client, c.form, request).has_value());
    json record = OnlyRequest();
    EXPECT_TRUE(record["auth"]["ok"]) << record["auth"]["reason"];
    EXPECT_EQ(BodyText(record), c.wire);
    EXPECT_EQ(test::Header(record, "content-type"), c.contentType);
    EXPECT_EQ(test::Header(record, "accept"), "text/csv");
  }
}

TEST_F(RoaTest, FormBodyMustBeAMap) {
  Client client = MakeClient();
  OpenApiRequest request;
  // A form body must be a map. A string body fails before sending, shown by the empty request log.
  request.SetBody(runtime::Value("text"));
  auto result = Call(client, true, request);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(standin().Requests().empty());
}

TEST_F(RoaTest, RequestIdNamesDifferBetweenTheTwoBodyForms) {
  const json answer = {{"status", 404},
                       {"json", {{"code", "NotFound"}, {"message", "gone"}, {"requestid", "r-1"}}}};
  Client client = MakeClient();
  auto roaJson = Call(client, false, {}, answer);
  ASSERT_FALSE(roaJson.has_value());
  EXPECT_EQ(AsSdkError(roaJson.error()).Code, "NotFound");
  // The JSON variant reads the lower-case requestid, so the message follows the pattern "code:
  // <status>, <message> request id: <id>". StatusCode stays unset even though the answer was a
  // 404.
  EXPECT_EQ(AsSdkError(roaJson.error()).Message, "code: 404, gone request id: r-1");
  EXPECT_FALSE(AsSdkError(roaJson.error()).StatusCode.has_value());
  auto roaForm = Call(client, true, {}, answer);
  ASSERT_FALSE(roaForm.has_value());
  // The form variant does not read that key, so "<nil>" fills the id slot.
  EXPECT_EQ(AsSdkError(roaForm.error()).Message, "code: 404, gone request id: <nil>");
}

TEST_F(RoaTest, NoContentGivesOnlyTheHeaders) {
  Client client = MakeClient();
  for (bool form : {false, true}) {
    // A 204 answer without JSON still succeeds for both variants, with headers but no body key.
    auto result = Call(client, form, {}, {{"status", 204}});
    ASSERT_TRUE(result.has_value()) << result.error().Text();
    EXPECT_FALSE(result->contains("body"));
    EXPECT_TRUE(result->contains("headers"));
  }
}

TEST_F(RoaTest, AnonymousIsUnsigned) {
  Client client = MakeClient();
  standin().Script(json::array({{{"json", json::object()}}}));
  // authType "Anonymous" skips signing entirely, so the service records style none.
  auto result = client.DoROARequest("A", "V", "HTTPS", "GET", "Anonymous", "/p", "json", {}, {});
  ASSERT_TRUE(result.has_value()) << result.error().Text();
  json record = OnlyRequest();
  EXPECT_EQ(record["auth"]["style"], "none");
  EXPECT_FALSE(HeaderNames(record).contains("authorization"));
}

}  // namespace
}  // namespace corvish::openapi::testing
