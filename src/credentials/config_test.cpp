/*
 * Checks the text form of a Config. An empty record prints every key as null, in a fixed order
 * with three-space indentation, and setters return the record so calls chain. The access key
 * secret, security token and bearer token print as six asterisks, while the id, timeout and
 * expiration print as set. An empty secret prints as an empty string.
 */
#include "credentials/config.h"

#include <gtest/gtest.h>

namespace corvish::credentials {
namespace {

TEST(Config, TextFormOfAnEmptyRecordListsEveryKeyAsNull) {
  // The comparison is exact, so it fixes the key order, the indentation, and the lack of a
  // trailing comma or newline; adding or reordering a key means changing this text.
  EXPECT_EQ(Config().String(),
            "{\n"
            "   \"type\": null,\n"
            "   \"access_key_id\": null,\n"
            "   \"access_key_secret\": null,\n"
            "   \"role_arn\": null,\n"
            "   \"role_session_name\": null,\n"
            "   \"public_key_id\": null,\n"
            "   \"role_name\": null,\n"
            "   \"session_expiration\": null,\n"
            "   \"private_key_file\": null,\n"
            "   \"bearer_token\": null,\n"
            "   \"security_token\": null,\n"
            "   \"role_session_expiratioon\": null,\n"
            "   \"policy\": null,\n"
            "   \"host\": null,\n"
            "   \"timeout\": null,\n"
            "   \"connect_timeout\": null,\n"
            "   \"proxy\": null\n"
            "}");
}

TEST(Config, SettersChainAndTheTextFormMasksSecrets) {
  Config c;
  c.SetType("sts")
      .SetAccessKeyId("AKID")
      .SetAccessKeySecret("the-secret")
      .SetSecurityToken("the-token")
      .SetBearerToken("the-bearer")
      .SetTimeout(7)
      .SetRoleSessionExpiration(900)
      .SetProxy("http://p:1");
  EXPECT_EQ(c.Type, "sts");
  EXPECT_EQ(c.Timeout, 7);
  std::string text = c.String();
  EXPECT_NE(text.find("\"access_key_id\": \"AKID\""), std::string::npos);
  EXPECT_NE(text.find("\"access_key_secret\": \"******\""), std::string::npos);
  EXPECT_NE(text.find("\"security_token\": \"******\""), std::string::npos);
  EXPECT_NE(text.find("\"bearer_token\": \"******\""), std::string::npos);
  EXPECT_NE(text.find("\"timeout\": 7"), std::string::npos);
  EXPECT_NE(text.find("\"role_session_expiratioon\": 900"), std::string::npos);
  // Masking must drop the whole value, so no secret may appear anywhere in the output, not only
  // under its own key.
  for (const char* secret : {"the-secret", "the-token", "the-bearer"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
  // An empty secret is shown as empty: it tells the reader the value is missing.
  EXPECT_NE(Config().SetAccessKeySecret("").String().find("\"access_key_secret\": \"\""),
            std::string::npos);
}

}  // namespace
}  // namespace corvish::credentials
