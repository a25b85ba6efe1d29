// The RPC style against the stand-in's own RPC verifier.
#include <regex>

#include "tests/openapi/fixture.h"

namespace corvish::openapi::testing {
namespace {

using nlohmann::json;
using Str = std::optional<std::string>;

// Call scripts one answer and sends DescribeThings with the JSON format, using AK authentication
// unless told otherwise.
class RpcTest : public StandInTest {
 protected:
  Result<CallResult> Call(Client& client, const OpenApiRequest& request, Str authType = "AK",
                          Str method = "POST", const json& answer = {{"json", {{"ok", true}}}}) {
    standin().Script(json::array({answer}));
    // The trailing {} is default runtime options, so there is one attempt.
    return client.DoRPCRequest("DescribeThings", "2021-02-26", "HTTPS", method, authType, "json",
                               request, {});
  }
};

TEST_F(RpcTest, EverythingTravelsInTheSignedQuery) {
  Client client = MakeClient();
  OpenApiRequest request;
  // The Name value must arrive with its space, asterisk and tilde intact while the signature still
  // verifies. The caller's header does not appear among the sent headers.
  request.SetQuery(runtime::StringMap{{"PageSize", "10"}, {"Name", "a b*~"}})
      .SetHeaders(runtime::StringMap{{"x-hvn-caller", "never sent"}});
  ASSERT_TRUE(Call(client, request).has_value());
  json record = OnlyRequest();
  EXPECT_EQ(record["auth"], json({{"style", "rpc"}, {"ok", true}, {"reason", ""}}));
  EXPECT_EQ(record["path"], "/");
  json query = record["query"];
  EXPECT_EQ(query["Action"], "DescribeThings");
  EXPECT_EQ(query["Format"], "json");
  EXPECT_EQ(query["Version"], "2021-02-26");
  EXPECT_EQ(query["SignatureMethod"], "HMAC-SHA1");
  EXPECT_EQ(query["SignatureVersion"], "1.0");
  EXPECT_EQ(query["AccessKeyId"], kAk);
  EXPECT_EQ(query["Name"], "a b*~");
  EXPECT_TRUE(std::regex_match(query["Timestamp"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
  // The nonce is always 32 characters long.
  EXPECT_EQ(query["SignatureNonce"].get<std::string>().size(), 32u);
  EXPECT_FALSE(query.contains("SecurityToken"));
  // Only four headers travel: no date, content-type or authorization, because all signing data is
  // carried in the query.
  EXPECT_EQ(HeaderNames(record),
            (std::set<std::string>{"host", "x-hvn-version", "x-hvn-action", "user-agent"}));
}

TEST_F(RpcTest, CallerQueryEntriesAndTheSigningStep) {
  Client client = MakeClient(kStsToken);
  OpenApiRequest request;
  // Format keeps the caller's "xml". AccessKeyId, SecurityToken and SignatureMethod take the
  // signer's values, Signature is recomputed, and an entry with no value is dropped.
  request.SetQuery(runtime::StringMap{{"Format", "xml"},
                                      {"Signature", "mine"},
                                      {"AccessKeyId", "mine"},
                                      {"SecurityToken", "mine"},
                                      {"SignatureMethod", "mine"},
                                      {"Skipped", std::nullopt}});
  ASSERT_TRUE(Call(client, request).has_value());
  json record = OnlyRequest();
  EXPECT_TRUE(record["auth"]["ok"]) << record["auth"]["reason"];
  EXPECT_EQ(record["query"]["Format"], "xml");
  EXPECT_EQ(record["query"]["AccessKeyId"], kStsAk);
  EXPECT_EQ(record["query"]["SecurityToken"], kStsToken);
  EXPECT_EQ(record["query"]["SignatureMethod"], "HMAC-SHA1");
  EXPECT_NE(record["query"]["Signature"], "mine");
  EXPECT_FALSE(record["query"].contains("Skipped"));
}

TEST_F(RpcTest, AnonymousSendsNoSigningParameters) {
  Client client = MakeClient();
  ASSERT_TRUE(Call(client, {}, "Anonymous").has_value());
  json record = OnlyRequest();
  EXPECT_EQ(record["auth"]["style"], "none");
  std::set<std::string> keys;
  for (const auto& [k, v] : record["query"].items()) keys.insert(k);
  // Anonymous keeps only these five keys, leaving out SignatureMethod, SignatureVersion,
  // AccessKeyId and Signature.
  EXPECT_EQ(keys,
            (std::set<std::string>{"Action", "Format", "Version", "Timestamp", "SignatureNonce"}));
}

TEST_F(RpcTest, BodyIsAFlatFormAndSignedOverTheQuery) {
  Client client = MakeClient();
  OpenApiRequest request;
  request.SetQuery(runtime::StringMap{{"Name", "from-query"}})
      .SetBody(runtime::Map{{"Name", "from body"},
                            {"Ids", runtime::List{"x", "y"}},
                            {"Count", runtime::JsonNumber{"12345678901234567890"}}});
  ASSERT_TRUE(Call(client, request).has_value());
  json record = OnlyRequest();
  // The stand-in merges body over query before checking: the body's value was signed.
  EXPECT_TRUE(record["auth"]["ok"]) << record["auth"]["reason"];
  EXPECT_EQ(record["query"]["Name"], "from-query");
  // Keys are sorted (Count, Ids, Name), Ids flattens to Ids.1 and Ids.2, and the space becomes
  // '+'. The query keeps its own Name value.
  EXPECT_EQ(BodyText(record), "Count=12345678901234567890&Ids.1=x&Ids.2=y&Name=from+body");
  EXPECT_EQ(test::Header(record, "content-type"), "application/x-www-form-urlencoded");
}

TEST_F(RpcTest, ClientHeadersAreSentOnce) {
  Client client = MakeClient();
  // Client headers are consumed by the first call and reset to an empty optional, so the second
  // request lacks them.
  client.Headers = std::map<std::string, std::string>{{"x-hvn-once", "1"}};
  ASSERT_TRUE(Call(client, {}).has_value());
  EXPECT_EQ(test::Header(OnlyRequest(), "x-hvn-once"), "1");
  EXPECT_FALSE(client.Headers.has_value());
  ASSERT_TRUE(Call(client, {}).has_value());
  EXPECT_FALSE(HeaderNames(OnlyRequest()).contains("x-hvn-once"));
}

TEST_F(RpcTest, NoContentIsDecodedLikeAnyAnswer) {
  Client client = MakeClient();
  // The RPC path decodes a 204 like any other answer, and the failure it reports is not an
  // SDKError.
  auto result = Call(client, {}, "AK", "POST", {{"status", 204}});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().As<runtime::SDKError>(), nullptr);
}

TEST_F(RpcTest, ErrorAnswerIgnoresLowerCaseRequestid) {
  Client client = MakeClient();
  auto result = Call(
      client, {}, "AK", "POST",
      {{"status", 404}, {"json", {{"code", "NotFound"}, {"message", "gone"}, {"requestid", "r"}}}});
  ASSERT_FALSE(result.has_value());
  // The RPC error path ignores the lower-case requestid, so "<nil>" fills the id slot.
  EXPECT_EQ(AsSdkError(result.error()).Message, "code: 404, gone request id: <nil>");
}

}  // namespace
}  // namespace corvish::openapi::testing
