#include "credentials/mask.h"

#include <gtest/gtest.h>

namespace corvish::credentials {
namespace {

TEST(MaskSecretMembers, HidesTheValuesTheDecoderWouldTakeAsSecrets) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {R"({"AccessKeyId":"id","AccessKeySecret":"s3cr3t","SecurityToken":"tok"})",
       R"({"AccessKeyId":"id","AccessKeySecret":"******","SecurityToken":"******"})"},
      {R"({"SessionAccessKey": {"SessionAccessKeySecret" : "x\"y", "Expiration":"e"}})",
       R"({"SessionAccessKey": {"SessionAccessKeySecret" : "******", "Expiration":"e"}})"},
      // Case-insensitive and escaped names are decoded as the same member.
      {R"({"accesskeysecret":"a","Security\u0054oken":"b"})",
       R"({"accesskeysecret":"******","Security\u0054oken":"******"})"},
      // Empty and null values carry nothing; other kinds are masked whole.
      {R"({"AccessKeySecret":"","SecurityToken":null})",
       R"({"AccessKeySecret":"","SecurityToken":null})"},
      {R"({"AccessKeySecret":12345,"SecurityToken":{"a":["}"]},"x":1})",
       R"({"AccessKeySecret":"******","SecurityToken":"******","x":1})"},
      // A value that names a secret is not a key.
      {R"({"Name":"AccessKeySecret","v":"keep"})", R"({"Name":"AccessKeySecret","v":"keep"})"},
      // Cut-off or non-JSON text is still scanned.
      {R"({"AccessKeySecret": "cut-of)", R"({"AccessKeySecret": "******")"},
      {"plain text, no JSON", "plain text, no JSON"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskSecretMembers(c.in), c.want) << c.in;
}

TEST(MaskSecret, EmptyStaysEmpty) {
  EXPECT_EQ(MaskSecret(""), "");
  EXPECT_EQ(MaskSecret("x"), "******");
}

}  // namespace
}  // namespace corvish::credentials
