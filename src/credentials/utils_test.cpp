/*
 * Two tests of the request helpers: one traces how CommonRequest encodes a query for signing and
 * for the URL, the other signs with a freshly generated key and has the openssl command line check
 * the signature with the matching public key.
 */
#include "credentials/utils.h"

#include <gtest/gtest.h>

#include "credentials/common_request.h"
#include "crypto/crypto.h"
#include "tests/support/peers.h"

namespace corvish::credentials {
namespace {

TEST(CommonRequest, StringToSignAndUrl) {
  auto r = NewCommonRequest();
  r.Scheme = "HTTPS";
  r.Method = "GET";
  r.Domain = "sts.example:8443";
  r.QueryParams = {{"Action", "GetToken"}, {"a", "1*~"}, {"b", "x y"}};
  // Values are encoded twice in the string to sign: "*" becomes %2A and then %252A, a space %20
  // and then %2520; "~" stays as it is.
  EXPECT_EQ(r.BuildStringToSign(), "GET&%2F&Action%3DGetToken%26a%3D1%252A~%26b%3Dx%2520y");
  // The URL uses a single encoding in which a space becomes "+" rather than %20.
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
    // Drops the BEGIN and END lines and keeps each body line with its newline, which Sha256WithRsa
    // strips.
    if (!line.starts_with("----")) body += line + "\n";
    pos = nl == std::string::npos ? pem.size() : nl + 1;
  }
  auto sig = Sha256WithRsa("GET&%2F&text", body);
  ASSERT_TRUE(sig) << sig.error().Text();
  test::WriteFile(dir / "sig.bin", *crypto::Base64Decode(*sig));
  test::WriteFile(dir / "data.txt", "GET&%2F&text");
  auto verify = test::RunCommand({"openssl", "dgst", "-sha256", "-verify", dir / "pub.pem",
                                  "-signature", dir / "sig.bin", dir / "data.txt"});
  // Exit code 0 from openssl dgst -verify means the signature matches the data under the public
  // key.
  EXPECT_EQ(verify.exit_code, 0) << verify.out << verify.err;

  for (const char* bad : {"not base64!", "AAAA\n", ""}) {
    auto r = Sha256WithRsa("x", bad);
    EXPECT_FALSE(r) << bad;
  }
}

}  // namespace
}  // namespace corvish::credentials
