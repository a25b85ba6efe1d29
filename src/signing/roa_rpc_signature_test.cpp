#include "signing/roa_rpc_signature.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace corvish::signing {
namespace {

using StringMap = std::map<std::string, std::optional<std::string>>;

// Shaped like the transport record the client core fills in.
struct FakeRequest {
  std::optional<std::string> Method;
  std::optional<std::string> Pathname;
  StringMap Headers;
  StringMap Query;
};

FakeRequest TokenRequest() {
  return FakeRequest{
      "GET",
      "/api/tokens",
      {{"accept", "application/json"},
       {"date", "Tue, 14 Dec 2021 09:56:00 GMT"},
       {"host", "orra.example.com"},
       {"x-hvn-action", "GetToken"},
       {"x-hvn-version", "2022-01-01"},
       {"x-hvn-signature-method", "HMAC-SHA1"},
       {"x-hvn-signature-nonce", "7f3a"},
       {"x-hvn-signature-version", "1.0"}},
      {{"InstanceId", "i-1"}, {"Flag", ""}},
  };
}

TEST(RoaStringToSign, MatchesTheWorkedExample) {
  EXPECT_EQ(GetStringToSign(TokenRequest()),
            "GET\n"
            "application/json\n"
            "\n"
            "\n"
            "Tue, 14 Dec 2021 09:56:00 GMT\n"
            "x-hvn-action:GetToken\n"
            "x-hvn-signature-method:HMAC-SHA1\n"
            "x-hvn-signature-nonce:7f3a\n"
            "x-hvn-signature-version:1.0\n"
            "x-hvn-version:2022-01-01\n"
            "/api/tokens?Flag&InstanceId=i-1");
}

TEST(RoaStringToSign, EdgeCases) {
  struct Case {
    const char* name;
    FakeRequest request;
    std::string want;
  } cases[] = {
      {"no query, no headers", {"PUT", "/p", {}, {}}, "PUT\n\n\n\n\n/p"},
      {"unset fields", {std::nullopt, std::nullopt, {}, {{"k", std::nullopt}}}, "\n\n\n\n\n?k"},
      {"raw query", {"GET", "/p", {}, {{"a b", "x+y*&"}}}, "GET\n\n\n\n\n/p?a b=x+y*&"},
      {"capitalised fixed names are not found; prefix test ignores case",
       {"GET", "/p", {{"Date", "d"}, {"X-Hvn-Version", "v"}, {"content-type", "c"}}, {}},
       "GET\n\n\nc\n\nx-hvn-version:v\n/p"},
      {"values keep their spaces",
       {"GET", "/p", {{"x-hvn-a", " 1 "}, {"accept", " j "}}, {}},
       "GET\n j \n\n\n\nx-hvn-a: 1 \n/p"},
      {"leading ampersands of the query text go",
       {"GET", "/p", {}, {{"", ""}, {"&b", "1"}}},
       "GET\n\n\n\n\n/p?b=1"},
  };
  for (const auto& c : cases) EXPECT_EQ(GetStringToSign(c.request), c.want) << c.name;
}

TEST(RpcStringToSign, MatchesTheWorkedExamples) {
  EXPECT_EQ(getUrlFormedMap({{"b", "x y"}, {"a", "1*~"}, {"Action", "GetToken"}}),
            "Action=GetToken&a=1%2A~&b=x+y");
  EXPECT_EQ(buildRpcStringToSign({{"b", "x y"}, {"a", "1*~"}, {"Action", "GetToken"}}, "GET"),
            "GET&%2F&Action%3DGetToken%26a%3D1%252A~%26b%3Dx%2520y");
  EXPECT_EQ(buildRpcStringToSign({}, "POST"), "POST&%2F&");
  EXPECT_EQ(buildRpcStringToSign({{"k", ""}, {"p", "a+b c"}}, "GET"),
            "GET&%2F&k%3D%26p%3Da%252Bb%2520c");
}

TEST(Signatures, RoaAndRpcKeysDiffer) {
  // Reference values from an independent HMAC-SHA1 implementation.
  EXPECT_EQ(GetROASignature("GET\n\n\n\n\n/p", "secret"), "jaJPYSwOs0oHpzmyKGqNDqulo2c=");
  StringMap params{{"Action", "GetToken"}, {"a", "1*~"}, {"b", "x y"}};
  EXPECT_EQ(GetRPCSignature(params, "GET", "secret"), "H+XdEqd79J2oDtCXQQH0A6XgbMQ=");
  EXPECT_NE(GetROASignature("x", "s"), sign("x", "s", "&"));
  EXPECT_EQ(sign("The quick brown fox jumps over the lazy dog", "ke", "y"),
            "3nybhbi3iqa8ino29wqQcBydtNk=");
  EXPECT_EQ(GetROASignature("x", "").size(), 28u);
}

}  // namespace
}  // namespace corvish::signing
