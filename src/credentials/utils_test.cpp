#include "credentials/utils.h"

#include <gtest/gtest.h>

#include <set>

#include "credentials/common_request.h"
#include "crypto/crypto.h"
#include "tests/support/peers.h"

namespace corvish::credentials {
namespace {

TEST(Utils, GetUUIDIsAVersionedHexIdentifier) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    auto id = GetUUID();
    ASSERT_TRUE(id);
    ASSERT_EQ(id->size(), 32u);
    EXPECT_EQ(id->find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ((*id)[12], '2');
    EXPECT_NE(std::string("89ab").find((*id)[16]), std::string::npos);
    seen.insert(*id);
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST(Utils, RandStringBytesDrawsLetters) {
  auto s = RandStringBytes(200);
  EXPECT_EQ(s.size(), 200u);
  EXPECT_EQ(s.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"),
            std::string::npos);
  EXPECT_EQ(RandStringBytes(0), "");
}

TEST(Utils, ShaHmac1IsBase64OfTheDigest) {
  EXPECT_EQ(ShaHmac1("The quick brown fox jumps over the lazy dog", "key"),
            "3nybhbi3iqa8ino29wqQcBydtNk=");
}

TEST(Utils, GetURLFormedMapSortsAndEscapes) {
  EXPECT_EQ(GetURLFormedMap({{"b", "x y"}, {"a", "1*~"}, {"Action", "Get+"}}),
            "Action=Get%2B&a=1%2A~&b=x+y");
  EXPECT_EQ(GetURLFormedMap({}), "");
}

TEST(CommonRequest, StringToSignAndUrl) {
  auto r = NewCommonRequest();
  r.Scheme = "HTTPS";
  r.Method = "GET";
  r.Domain = "sts.example:8443";
  r.QueryParams = {{"Action", "GetToken"}, {"a", "1*~"}, {"b", "x y"}};
  EXPECT_EQ(r.BuildStringToSign(), "GET&%2F&Action%3DGetToken%26a%3D1%252A~%26b%3Dx%2520y");
  EXPECT_EQ(r.BuildURL(), "https://sts.example:8443/?Action=GetToken&a=1%2A~&b=x+y");
  EXPECT_EQ(r.URL, "https://sts.example:8443/?Action=GetToken&a=1%2A~&b=x+y");
  EXPECT_EQ(r.queries, "/?Action=GetToken&a=1%2A~&b=x+y");
  r.QueryParams.clear();
  r.Method = "POST";
  EXPECT_EQ(r.BuildStringToSign(), "POST&%2F&");
}

TEST(Utils, Sha256WithRsaVerifiesWithThePublicKey) {
  test::TempDir dir;
  auto gen = test::RunCommand({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt",
                               "rsa_keygen_bits:2048", "-out", dir / "key.pem"});
  ASSERT_EQ(gen.exit_code, 0) << gen.err;
  ASSERT_EQ(test::RunCommand(
                {"openssl", "pkey", "-in", dir / "key.pem", "-pubout", "-out", dir / "pub.pem"})
                .exit_code,
            0);
  std::string pem = test::ReadFile(dir / "key.pem");
  std::string body;
  size_t pos = 0;
  while (pos < pem.size()) {
    size_t nl = pem.find('\n', pos);
    std::string line = pem.substr(pos, nl - pos);
    if (!line.starts_with("----")) body += line + "\n";
    pos = nl == std::string::npos ? pem.size() : nl + 1;
  }
  auto sig = Sha256WithRsa("GET&%2F&text", body);
  ASSERT_TRUE(sig) << sig.error().Text();
  test::WriteFile(dir / "sig.bin", *crypto::Base64Decode(*sig));
  test::WriteFile(dir / "data.txt", "GET&%2F&text");
  auto verify = test::RunCommand({"openssl", "dgst", "-sha256", "-verify", dir / "pub.pem",
                                  "-signature", dir / "sig.bin", dir / "data.txt"});
  EXPECT_EQ(verify.exit_code, 0) << verify.out << verify.err;

  for (const char* bad : {"not base64!", "AAAA\n", ""}) {
    auto r = Sha256WithRsa("x", bad);
    EXPECT_FALSE(r) << bad;
  }
}

}  // namespace
}  // namespace corvish::credentials
