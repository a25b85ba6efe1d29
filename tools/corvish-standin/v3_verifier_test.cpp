// The stand-in's verifier against the client's own signer: each must accept what the
// other produces, and the verifier must refuse every kind of tampering.
#include "v3_verifier.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "crypto/crypto.h"
#include "signing/encoding.h"
#include "signing/params.h"
#include "signing/v3_authorization.h"

namespace corvish::standin {
namespace {

// No security token here, so a test must copy these keys and set one before a token is demanded.
const Keys kKeys{"AKID-test", "secret-test", std::nullopt};

struct ClientRequest {
  std::string Method = "GET";
  std::string Pathname = "/api/v2/tokens";
  std::map<std::string, std::string> Headers;
  // A space, a star and a tilde exercise both sides' escaping of query values.
  std::map<std::string, std::string> Query = {{"ExpireTime", "60"}, {"InstanceId", "a b*c~"}};
  std::string body;
};

// Signs like the client does and returns what would arrive on the wire.
SignedRequest Sign(ClientRequest r, const std::string& secret = kKeys.access_key_secret,
                   const std::string& algorithm = "HVN3-HMAC-SHA256") {
  // These headers are set before GetAuthorization runs, so the client signs them. The unsigned
  // accept header rides along unchecked.
  r.Headers["host"] = "127.0.0.1:4443";
  r.Headers["x-hvn-action"] = "GetToken";
  r.Headers["x-hvn-version"] = "2022-01-01";
  // The current time keeps each test inside the 15-minute window.
  r.Headers["x-hvn-date"] = signing::GetTimestamp();
  r.Headers["x-hvn-signature-nonce"] = "nonce-1";
  r.Headers["accept"] = "application/json";
  std::string payload = signing::HexEncode(signing::Hash(r.body, algorithm));
  r.Headers["x-hvn-content-sha256"] = payload;
  // The credential is always kKeys.access_key_id, so only the secret or the algorithm can differ.
  std::string auth = signing::GetAuthorization(r, algorithm, payload, kKeys.access_key_id, secret);
  SignedRequest out;
  out.method = r.Method;
  out.target = r.Pathname;
  char sep = '?';
  for (const auto& [k, v] : r.Query) {
    // The target is built from the client's own percent-encoding, as it would arrive on the wire.
    out.target += sep + signing::PercentEncode(k) + "=" + signing::PercentEncode(v);
    sep = '&';
  }
  for (const auto& [k, v] : r.Headers) out.headers.emplace_back(k, v);
  // Added after signing, so Authorization is never among the signed headers.
  out.headers.emplace_back("Authorization", auth);
  out.body = r.body;
  return out;
}

// Names match case-sensitively; an absent name is appended, which is how an extra header is added.
void SetHeader(SignedRequest& r, const std::string& name, const std::string& value) {
  for (auto& [n, v] : r.headers) {
    if (n == name) {
      v = value;
      return;
    }
  }
  r.headers.emplace_back(name, value);
}

TEST(V3Verifier, AcceptsTheClientSigner) {
  EXPECT_FALSE(VerifyV3(Sign({}), kKeys, std::chrono::system_clock::now()));
  ClientRequest with_body;
  with_body.Method = "POST";
  // content-type is signed, so adding it tests that the verifier expects it in SignedHeaders.
  with_body.Headers["content-type"] = "application/json; charset=utf-8";
  with_body.body = R"({"a":1})";
  EXPECT_FALSE(VerifyV3(Sign(with_body), kKeys, std::chrono::system_clock::now()));
  EXPECT_FALSE(VerifyV3(Sign({}, kKeys.access_key_secret, "HVN3-HMAC-SM3"), kKeys,
                        std::chrono::system_clock::now()));
}

TEST(V3Verifier, RefusesTampering) {
  struct Case {
    const char* name;
    std::function<void(SignedRequest&)> tamper;
    const char* code;
  };
  // Each case changes one thing in a freshly signed request, and the expected code is the first
  // check it trips. An unsigned x-hvn-extra header passes the digest and date checks but fails at
  // the header list. The path case swaps the first seven characters, "/api/v2", for "/api/v1".
  const Case cases[] = {
      {"query value", [](SignedRequest& r) { r.target += "0"; }, "SignatureDoesNotMatch"},
      {"path", [](SignedRequest& r) { r.target.replace(0, 7, "/api/v1"); },
       "SignatureDoesNotMatch"},
      {"signed header", [](SignedRequest& r) { SetHeader(r, "x-hvn-action", "GetInstance"); },
       "SignatureDoesNotMatch"},
      {"unsigned extra x-hvn header", [](SignedRequest& r) { SetHeader(r, "x-hvn-extra", "1"); },
       "IncompleteSignature"},
      {"body", [](SignedRequest& r) { r.body = "x"; }, "ContentSHA256Mismatch"},
      {"stale date", [](SignedRequest& r) { SetHeader(r, "x-hvn-date", "2001-01-01T00:00:00Z"); },
       "InvalidTimeStamp.Expired"},
      {"no nonce",
       [](SignedRequest& r) {
         std::erase_if(r.headers, [](auto& h) { return h.first == "x-hvn-signature-nonce"; });
       },
       "MissingSignatureNonce"},
      {"no authorization",
       [](SignedRequest& r) {
         std::erase_if(r.headers, [](auto& h) { return h.first == "Authorization"; });
       },
       "MissingAuthorization"},
  };
  for (const auto& c : cases) {
    SignedRequest r = Sign({});
    c.tamper(r);
    auto refusal = VerifyV3(r, kKeys, std::chrono::system_clock::now());
    // ASSERT stops here before refusal is dereferenced when a tampered request is accepted.
    ASSERT_TRUE(refusal) << c.name;
    EXPECT_EQ(refusal->code, c.code) << c.name;
  }
}

TEST(V3Verifier, RefusesOtherKeys) {
  auto now = std::chrono::system_clock::now();
  // A wrong secret passes every check but the final HMAC comparison.
  EXPECT_EQ(VerifyV3(Sign({}, "wrong"), kKeys, now)->code, "SignatureDoesNotMatch");
  Keys other = kKeys;
  other.access_key_id = "AKID-other";
  // The request's credential is AKID-test, which these keys do not have.
  EXPECT_EQ(VerifyV3(Sign({}), other, now)->code, "InvalidAccessKeyId.NotFound");
  Keys with_token = kKeys;
  with_token.security_token = "sts";
  // The keys now demand a token that the request does not carry.
  EXPECT_EQ(VerifyV3(Sign({}), with_token, now)->code, "InvalidSecurityToken.Mismatch");
  ClientRequest r;
  r.Headers["x-hvn-security-token"] = "sts";
  r.Headers["x-hvn-accesskey-id"] = kKeys.access_key_id;
  // With the token and a matching access key id header both sent and signed, the request passes.
  EXPECT_FALSE(VerifyV3(Sign(r), with_token, now));
}

}  // namespace
}  // namespace corvish::standin
