#include <gtest/gtest.h>

#include "credentials/credential.h"
#include "credentials/rsa_key_pair_credential.h"
#include "credentials/tlm_pym_role_credential.h"
#include "tests/support/peers.h"
#include "tests/support/scoped_env.h"

namespace corvish::credentials {
namespace {

constexpr const char* kInvalidType =
    "Invalid type option, support: access_key, sts, tlm_pym_role, pym_role_arn, rsa_key_pair";

Config RoleArn() {
  return Config()
      .SetType("pym_role_arn")
      .SetAccessKeyId("id")
      .SetAccessKeySecret("secret")
      .SetRoleArn("arn")
      .SetRoleSessionName("session");
}

TEST(NewCredential, BranchesCheckTheirFieldsInOrder) {
  struct Case {
    const char* name;
    Config config;
    const char* want_error;  // null: success
    const char* want_type = nullptr;
  } cases[] = {
      {"access key", Config().SetType("access_key").SetAccessKeyId("id").SetAccessKeySecret("s"),
       nullptr, "access_key"},
      {"access key without id", Config().SetType("access_key"), "AccessKeyId cannot be empty"},
      {"access key without secret", Config().SetType("access_key").SetAccessKeyId("id"),
       "AccessKeySecret cannot be empty"},
      {"sts",
       Config().SetType("sts").SetAccessKeyId("i").SetAccessKeySecret("s").SetSecurityToken("t"),
       nullptr, "sts"},
      {"sts without anything", Config().SetType("sts"), "AccessKeyId cannot be empty"},
      {"sts without token", Config().SetType("sts").SetAccessKeyId("i").SetAccessKeySecret("s"),
       "SecurityToken cannot be empty"},
      {"sts in upper case",
       Config().SetType("STS").SetAccessKeyId("i").SetAccessKeySecret("s").SetSecurityToken("t"),
       kInvalidType},
      {"bearer is accepted though the message omits it",
       Config().SetType("bearer").SetBearerToken("b"), nullptr, "bearer"},
      {"bearer without token", Config().SetType("bearer").SetBearerToken(""),
       "BearerToken cannot be empty"},
      {"instance role needs nothing", Config().SetType("tlm_pym_role"), nullptr, "tlm_pym_role"},
      {"role arn", RoleArn(), nullptr, "pym_role_arn"},
      {"role arn checks the secret first", Config().SetType("pym_role_arn"),
       "AccessKeySecret cannot be empty"},
      {"role arn without arn", RoleArn().SetRoleArn(""), "RoleArn cannot be empty"},
      {"role arn without session", RoleArn().SetRoleSessionName(""),
       "RoleSessionName cannot be empty"},
      {"role arn checks the id last", RoleArn().SetAccessKeyId("").SetRoleArn(""),
       "RoleArn cannot be empty"},
      {"role arn without id", RoleArn().SetAccessKeyId(""), "AccessKeyId cannot be empty"},
      {"key pair without file", Config().SetType("rsa_key_pair").SetPublicKeyId("p"),
       "PrivateKeyFile cannot be empty"},
      {"key pair without public key id", Config().SetType("rsa_key_pair").SetPrivateKeyFile("/x"),
       "PublicKeyId cannot be empty"},
      {"type unset, everything else set",
       Config().SetAccessKeyId("i").SetAccessKeySecret("s").SetSecurityToken("t").SetBearerToken(
           "b"),
       kInvalidType},
      {"empty type", Config().SetType(""), kInvalidType},
  };
  for (const auto& c : cases) {
    auto got = NewCredential(c.config);
    if (c.want_error) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().Text(), c.want_error) << c.name;
    } else {
      ASSERT_TRUE(got) << c.name << ": " << got.error().Text();
      EXPECT_EQ((*got)->GetType(), c.want_type) << c.name;
    }
  }
}

TEST(NewCredential, StaticKindsHandOutSetValuesAndEmptyStrings) {
  auto ak =
      *NewCredential(Config().SetType("access_key").SetAccessKeyId("id").SetAccessKeySecret("sec"));
  EXPECT_EQ(*ak->GetAccessKeyId(), "id");
  EXPECT_EQ(*ak->GetAccessKeySecret(), "sec");
  EXPECT_EQ(*ak->GetSecurityToken(), "");
  EXPECT_EQ(ak->GetBearerToken(), "");

  auto sts = *NewCredential(
      Config().SetType("sts").SetAccessKeyId("id").SetAccessKeySecret("sec").SetSecurityToken(
          "tok"));
  EXPECT_EQ(*sts->GetAccessKeyId(), "id");
  EXPECT_EQ(*sts->GetAccessKeySecret(), "sec");
  EXPECT_EQ(*sts->GetSecurityToken(), "tok");
  EXPECT_EQ(sts->GetBearerToken(), "");

  auto bearer = *NewCredential(Config().SetType("bearer").SetBearerToken("bt"));
  EXPECT_EQ(*bearer->GetAccessKeyId(), "");
  EXPECT_EQ(*bearer->GetAccessKeySecret(), "");
  EXPECT_EQ(*bearer->GetSecurityToken(), "");
  EXPECT_EQ(bearer->GetBearerToken(), "bt");
}

TEST(NewCredential, NetworkSettingsReachTheRefreshingKinds) {
  auto c = *NewCredential(Config()
                              .SetType("tlm_pym_role")
                              .SetRoleName("role")
                              .SetTimeout(3)
                              .SetConnectTimeout(2)
                              .SetProxy("http://127.0.0.1:9")
                              .SetHost("h"));
  auto* tlm = dynamic_cast<TlmPYMRoleCredential*>(c.get());
  ASSERT_NE(tlm, nullptr);
  EXPECT_EQ(tlm->RoleName, "role");
  EXPECT_EQ(tlm->runtime().ReadTimeout, 3);
  EXPECT_EQ(tlm->runtime().ConnectTimeout, 2);
  EXPECT_EQ(tlm->runtime().Proxy, "http://127.0.0.1:9");
  EXPECT_EQ(tlm->runtime().Host, "h");
}

TEST(NewCredential, KeyFileKeepsTheBase64LinesOnly) {
  test::TempDir dir;
  test::WriteFile(dir / "key.pem",
                  "-----BEGIN PRIVATE KEY-----\r\nAAAA\r\nBBBB\r\n-----END PRIVATE KEY-----\r\n");
  auto c = NewCredential(
      Config().SetType("rsa_key_pair").SetPrivateKeyFile(dir / "key.pem").SetPublicKeyId("pk"));
  ASSERT_TRUE(c) << c.error().Text();
  auto* pair = dynamic_cast<RsaKeyPairCredential*>(c->get());
  ASSERT_NE(pair, nullptr);
  EXPECT_EQ(pair->PrivateKey, "AAAA\nBBBB\n");
  EXPECT_EQ(pair->PublicKeyId, "pk");
  // No token and no traffic, even before the first refresh.
  EXPECT_EQ(*(*c)->GetSecurityToken(), "");
}

TEST(NewCredential, MissingKeyFileFailsAtOnce) {
  auto c = NewCredential(Config()
                             .SetType("rsa_key_pair")
                             .SetPrivateKeyFile("/nonexistent/key.pem")
                             .SetPublicKeyId("pk"));
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().Text(),
            "InvalidPath: Can not open PrivateKeyFile, err is open /nonexistent/key.pem: No such "
            "file or directory");
}

TEST(NewCredential, OversizedKeyFileFailsAtOnce) {
  test::TempDir dir;
  test::WriteFile(dir / "key.pem", std::string(2 << 20, 'A') + "\n");
  auto c = NewCredential(
      Config().SetType("rsa_key_pair").SetPrivateKeyFile(dir / "key.pem").SetPublicKeyId("pk"));
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().Text(), "InvalidPath: Can not open PrivateKeyFile, err is read " +
                                  (dir / "key.pem") + ": larger than 1048576 bytes");
}

TEST(NewCredential, NoConfigAsksTheDefaultChain) {
  test::ScopedEnv env;
  env.Set("VELTORA_CLOUD_ACCESS_KEY_Id", "envid").Set("VELTORA_CLOUD_ACCESS_KEY_SECRET", "envsec");
  auto c = NewCredential(std::nullopt);
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ((*c)->GetType(), "access_key");
  EXPECT_EQ(*(*c)->GetAccessKeyId(), "envid");

  env.Set("VELTORA_CLOUD_ACCESS_KEY_Id", "");
  auto failed = NewCredential(std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "VELTORA_CLOUD_ACCESS_KEY_Id cannot be empty");
}

}  // namespace
}  // namespace corvish::credentials
