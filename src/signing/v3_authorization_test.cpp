#include "signing/v3_authorization.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace corvish::signing {
namespace {

using StringMap = std::map<std::string, std::optional<std::string>>;

struct FakeRequest {
  std::optional<std::string> Method;
  std::optional<std::string> Pathname;
  StringMap Headers;
  StringMap Query;
};

constexpr char kEmptySha256[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr char kSignedList[] =
    "host;x-hvn-action;x-hvn-content-sha256;x-hvn-date;x-hvn-signature-nonce;x-hvn-version";

FakeRequest TokenRequest() {
  return FakeRequest{"POST",
                     std::nullopt,
                     {{"host", "orra.cn-test.example.com"},
                      {"x-hvn-action", "GetToken"},
                      {"x-hvn-version", "2022-01-01"},
                      {"x-hvn-date", "2021-12-14T09:56:00Z"},
                      {"x-hvn-signature-nonce", "7f3a"},
                      {"x-hvn-content-sha256", kEmptySha256},
                      {"accept", "application/json"},
                      {"user-agent", "anything"}},
                     {{"a", ""}, {"b", "x y"}}};
}

std::string CanonicalOf(const FakeRequest& r, std::string_view payload = kEmptySha256) {
  RequestView view = ViewOf(r);
  return getCanonicalRequest(view, payload, getCanonicalHeaders(view.headers));
}

TEST(V3Canonical, MatchesTheWorkedExample) {
  EXPECT_EQ(CanonicalOf(TokenRequest()), std::string("POST\n"
                                                     "/\n"
                                                     "a=&b=x%20y\n"
                                                     "host:orra.cn-test.example.com\n"
                                                     "x-hvn-action:GetToken\n"
                                                     "x-hvn-content-sha256:") +
                                             kEmptySha256 +
                                             "\n"
                                             "x-hvn-date:2021-12-14T09:56:00Z\n"
                                             "x-hvn-signature-nonce:7f3a\n"
                                             "x-hvn-version:2022-01-01\n"
                                             "\n" +
                                             kSignedList + "\n" + kEmptySha256);
  std::string auth =
      GetAuthorization(TokenRequest(), "HVN3-HMAC-SHA256", kEmptySha256, "AKID", "s");
  std::string prefix =
      std::string("HVN3-HMAC-SHA256 Credential=AKID,SignedHeaders=") + kSignedList + ",Signature=";
  ASSERT_TRUE(auth.starts_with(prefix)) << auth;
  EXPECT_EQ(auth.size(), prefix.size() + 64);
}

TEST(V3Canonical, PathAndQueryEncoding) {
  struct Case {
    std::optional<std::string> path;
    StringMap query;
    std::string uri, query_text;
  } cases[] = {
      {std::nullopt, {}, "/", ""},
      {"", {}, "/", ""},
      {"/a*b/c d/e+f/%7E", {}, "/a%2Ab/c d/e%20f/~", ""},
      {"/p",
       {{"v", "x y"}, {"w", "a+b"}, {"e", ""}, {"u", std::nullopt}},
       "/p",
       "e=&u=&v=x%20y&w=a%2Bb"},
      {"/p", {{"k*", "1*~"}, {"K", "\xC3\xA9"}}, "/p", "K=%C3%A9&k%2A=1%2A~"},
      {"/p", {{"a b", "="}}, "/p", "a b=%3D"},  // keys are not escaped
  };
  for (const auto& c : cases) {
    FakeRequest r{"GET", c.path, {}, c.query};
    EXPECT_EQ(CanonicalOf(r, "P"), "GET\n" + c.uri + "\n" + c.query_text + "\n\n\nP");
  }
}

TEST(V3Canonical, HeadersGroupTrimAndFilter) {
  CanonicalHeaders h = getCanonicalHeaders({{"X-Hvn-Foo", " 1"},
                                            {"x-hvn-foo", "2 "},
                                            {"Host", "\th "},
                                            {"Content-Type", "application/json"},
                                            {"accept", "x"},
                                            {"user-agent", "y"},
                                            {"Authorization", "z"},
                                            {"x-hvn-empty", ""}});
  EXPECT_EQ(h.text, "content-type:application/json\nhost:h\nx-hvn-empty:\nx-hvn-foo:1,2\n");
  EXPECT_EQ(h.names,
            (std::vector<std::string>{"content-type", "host", "x-hvn-empty", "x-hvn-foo"}));
  // Values of one name are sorted, not kept in arrival order.
  EXPECT_EQ(getCanonicalHeaders({{"x-hvn-b", "b"}, {"X-HVN-B", "a"}}).text, "x-hvn-b:a,b\n");
  EXPECT_EQ(getCanonicalHeaders({}).text, "");
}

TEST(V3Authorization, OnlySignedHeadersMatter) {
  auto sign = [](const FakeRequest& r) {
    return GetAuthorization(r, "HVN3-HMAC-SHA256", kEmptySha256, "AKID", "secret");
  };
  FakeRequest base = TokenRequest();
  FakeRequest other = base;
  other.Headers["Accept"] = "text/plain";
  other.Headers["user-agent"] = "else";
  other.Headers["Authorization"] = "old";
  EXPECT_EQ(sign(base), sign(other));
  other.Headers["Content-Type"] = "application/json";
  EXPECT_NE(sign(base), sign(other));
}

TEST(V3Authorization, AlgorithmsSelectDigestAndSignature) {
  FakeRequest r = TokenRequest();
  auto tail = [&](std::string_view algorithm) {
    std::string auth = GetAuthorization(r, algorithm, kEmptySha256, "AKID", "secret");
    return auth.substr(auth.find(",Signature=") + 11);
  };
  EXPECT_EQ(tail("HVN3-HMAC-SHA256").size(), 64u);
  EXPECT_EQ(tail("HVN3-HMAC-SM3").size(), 64u);
  EXPECT_NE(tail("HVN3-HMAC-SHA256"), tail("HVN3-HMAC-SM3"));
  EXPECT_EQ(tail("hvn3-hmac-sha256"), "");
  EXPECT_EQ(tail("HMAC-SHA1"), "");
  EXPECT_EQ(GetAuthorization(r, "X", "p", "AKID", "s"),
            std::string("X Credential=AKID,SignedHeaders=") + kSignedList + ",Signature=");
  EXPECT_EQ(Hash("abc", "X"), "");
  EXPECT_EQ(SignatureMethod("k", "abc", ""), "");
}

TEST(V3Digests, StandardVectors) {
  struct Case {
    std::string algorithm, in, hex;
  } cases[] = {
      // GB/T 32905 examples 1 and 2.
      {"HVN3-HMAC-SM3", "abc", "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0"},
      {"HVN3-HMAC-SM3", "abcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcd",
       "debe9ff92275b8a138604889c18e5a4d6fdb70e5387e5765293dcba39c0c5732"},
      {"HVN3-HMAC-SHA256", "", kEmptySha256},
      {"HVN3-RSA-SHA256", "abc",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
  };
  for (const auto& c : cases) EXPECT_EQ(HexEncode(Hash(c.in, c.algorithm)), c.hex) << c.in;
  // RFC 4231 case 2.
  EXPECT_EQ(HexEncode(SignatureMethod("Jefe", "what do ya want for nothing?", "HVN3-HMAC-SHA256")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_EQ(HexEncode(SignatureMethod("k", "abc", "HVN3-HMAC-SM3")),
            "af684d81732e81f6a9c5dd0aa68f27667b36debcebe29e094a654c3d496a898a");
}

// A throw-away P-256 key in PKCS#8: a well-formed key of the wrong type.
constexpr char kEcKeyBody[] =
    "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgkjhN/HQZpHt23iy5\n"
    "vmrHicoN2Sf10MQzlL2ZWB9b9O6hRANCAAQ2kYWee0vbfdM7FSywDXIDt+N/Hd9R\n"
    "NPiMZ8qJp6wgZ2QHm4k3yjyFql8bFJeaJnN9zZAwK4sRHD2oqfgoOqPz";

TEST(V3Rsa, BareAndArmouredKeysDecodeAlike) {
  Result<std::string> bare = parsePrivateKey(kEcKeyBody);
  ASSERT_TRUE(bare.has_value());
  std::string armoured = std::string("-----BEGIN RSA PRIVATE KEY-----\n") + kEcKeyBody +
                         "\n-----END RSA PRIVATE KEY-----";
  EXPECT_EQ(parsePrivateKey(armoured).value_or(""), *bare);
  EXPECT_EQ(parsePrivateKey(armoured + "\n").value_or(""), *bare);
  // The usual PKCS#8 armour is found inside the wrapping the first step adds.
  std::string pkcs8 =
      std::string("-----BEGIN PRIVATE KEY-----\n") + kEcKeyBody + "\n-----END PRIVATE KEY-----\n";
  EXPECT_EQ(parsePrivateKey(pkcs8).value_or(""), *bare);
}

TEST(V3Rsa, UnusableKeysGiveEmptySignatures) {
  for (std::string_view key :
       {"", "not a key", "@@@@", "-----BEGIN RSA PRIVATE KEY-----\n", "AAAA", kEcKeyBody}) {
    EXPECT_EQ(rsaSign("content", key), "") << key;
    EXPECT_EQ(SignatureMethod(std::string(key), "content", "HVN3-RSA-SHA256"), "") << key;
  }
  Result<std::string> none = parsePrivateKey("");
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().Text(), "PrivateKey is invalid");
}

}  // namespace
}  // namespace corvish::signing
