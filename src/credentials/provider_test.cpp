/*
 * Checks the order and the messages of the default credential chain: an access key pair from the
 * environment, then a profile file named by a variable or found under HOME, then the instance role
 * when the metadata variable is set. The fixture wipes every variable the chain reads and sets
 * HOME to an empty temporary folder, and ScopedEnv puts the old environment back after each test.
 * Each helper resolves afresh, so a test can change variables or rewrite the file between
 * resolutions. The profile tests check the error texts row by row and the values parsed from a
 * resolved profile.
 */
#include "credentials/provider.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/peers.h"
#include "tests/support/scoped_env.h"

namespace corvish::credentials {
namespace {

// Every variable the chain reads, cleared; HOME points at an empty folder.
class ChainTest : public ::testing::Test {
 protected:
  // Runs before each test, so no value from the machine's own environment can reach the chain;
  // env_ restores all of them afterwards.
  ChainTest() {
    for (const char* v : {"VELTORA_CLOUD_ACCESS_KEY_Id", "VELTORA_CLOUD_ACCESS_KEY_ID",
                          "VELTORA_CLOUD_ACCESS_KEY_SECRET", "VELTORA_CLOUD_CREDENTIALS_FILE",
                          "VELTORA_CLOUD_TLM_METADATA"}) {
      env_.Unset(v);
    }
    // The default file lookup then finds an empty folder unless a test writes the file there
    // itself.
    env_.Set("HOME", home_.path());
  }

  // Writes the credentials file and points the chain at it.
  void UseFile(const std::string& content) {
    // Calling this again rewrites the same file, so one test can try several bodies in turn.
    test::WriteFile(home_ / "creds.ini", content);
    env_.Set("VELTORA_CLOUD_CREDENTIALS_FILE", home_ / "creds.ini");
  }

  std::string Resolve() {
    // Each call resolves afresh, so it sees every variable set earlier in the test.
    auto r = defaultChain().resolve();
    if (!r) return "error: " + r.error().Text();
    return (*r)->String();
  }

  std::string ResolveError() {
    auto r = defaultChain().resolve();
    // A success maps to "no error", so a test that expects an error shows a readable mismatch.
    return r ? "no error" : r.error().Text();
  }

  test::ScopedEnv env_;
  test::TempDir home_;
};

// A missing default file is not an error of its own; the chain just runs out of sources.
TEST_F(ChainTest, NothingAnywhere) { EXPECT_EQ(ResolveError(), "No credential found"); }

TEST_F(ChainTest, NoHomeDirectory) {
  // Without HOME the default path cannot be formed, and that stops the chain with its own error.
  env_.Unset("HOME");
  EXPECT_EQ(ResolveError(), "The default credential file path is invalid");
}

TEST_F(ChainTest, EnvironmentComesFirst) {
  // The environment pair wins over a valid file and over the metadata variable set after it.
  env_.Set("VELTORA_CLOUD_ACCESS_KEY_Id", "envid").Set("VELTORA_CLOUD_ACCESS_KEY_SECRET", "envsec");
  UseFile("[default]\ntype = bearer\nbearer_token = b\n");
  env_.Set("VELTORA_CLOUD_TLM_METADATA", "role");
  auto c = *defaultChain().resolve();
  EXPECT_EQ(c->Type, "access_key");
  EXPECT_EQ(c->AccessKeyId, "envid");
  EXPECT_EQ(c->AccessKeySecret, "envsec");
}

TEST_F(ChainTest, EnvironmentNeedsBothVariables) {
  // Only the id: the file is next.
  env_.Set("VELTORA_CLOUD_ACCESS_KEY_Id", "envid");
  UseFile("[default]\ntype = bearer\nbearer_token = b\n");
  EXPECT_EQ((*defaultChain().resolve())->Type, "bearer");
  // The name ends in "Id" exactly; "ID" is another variable.
  env_.Unset("VELTORA_CLOUD_ACCESS_KEY_Id").Set("VELTORA_CLOUD_ACCESS_KEY_ID", "x");
  env_.Set("VELTORA_CLOUD_ACCESS_KEY_SECRET", "s");
  EXPECT_EQ((*defaultChain().resolve())->Type, "bearer");
}

TEST_F(ChainTest, AnEmptyEnvironmentValueStopsTheChain) {
  UseFile("[default]\ntype = bearer\nbearer_token = b\n");
  // An empty value is an error, not a skip: the chain stops even though the file would resolve.
  env_.Set("VELTORA_CLOUD_ACCESS_KEY_Id", "").Set("VELTORA_CLOUD_ACCESS_KEY_SECRET", "s");
  EXPECT_EQ(ResolveError(), "VELTORA_CLOUD_ACCESS_KEY_Id cannot be empty");
  env_.Set("VELTORA_CLOUD_ACCESS_KEY_Id", "i").Set("VELTORA_CLOUD_ACCESS_KEY_SECRET", "");
  EXPECT_EQ(ResolveError(), "VELTORA_CLOUD_ACCESS_KEY_SECRET cannot be empty");
}

TEST_F(ChainTest, DefaultFileInTheHomeDirectory) {
  std::filesystem::create_directories(home_ / ".veltoracloud");
  // Only the [default] section is read; the [other] section before it is ignored.
  test::WriteFile(home_ / ".veltoracloud/credentials",
                  "[other]\ntype = bearer\nbearer_token = no\n"
                  "[default]\ntype = sts\naccess_key_id = i\naccess_key_secret = s\n"
                  "security_token = t\n");
  auto c = *defaultChain().resolve();
  EXPECT_EQ(c->Type, "sts");
  EXPECT_EQ(c->SecurityToken, "t");
}

TEST_F(ChainTest, InstanceRoleComesLast) {
  // An empty metadata variable is enough to reach this last step; its value, if any, becomes the
  // role name.
  env_.Set("VELTORA_CLOUD_TLM_METADATA", "");
  auto c = *defaultChain().resolve();
  EXPECT_EQ(c->Type, "tlm_pym_role");
  EXPECT_EQ(c->RoleName, "");  // discovered at first use
  env_.Set("VELTORA_CLOUD_TLM_METADATA", "the-role");
  EXPECT_EQ((*defaultChain().resolve())->RoleName, "the-role");
}

TEST_F(ChainTest, FileErrors) {
  // An empty file variable is an error rather than a fall back to the default path.
  env_.Set("VELTORA_CLOUD_CREDENTIALS_FILE", "");
  EXPECT_EQ(ResolveError(), "VELTORA_CLOUD_CREDENTIALS_FILE cannot be empty");
  env_.Set("VELTORA_CLOUD_CREDENTIALS_FILE", home_ / "missing.ini");
  EXPECT_EQ(ResolveError(), "ERROR: Can not open file open " + (home_ / "missing.ini") +
                                ": No such file or directory");
  UseFile("[prod]\ntype = sts\n");
  // A [prod] section does not stand in for [default].
  EXPECT_EQ(ResolveError(), "ERROR: Can not load section section \"default\" does not exist");
  const std::string no_type =
      "Missing required type option error when getting key of section \"default\": key "
      "\"type\" not exists";
  // A section that is there, with or without entries, is found; only its key is missing.
  for (const char* body :
       {"[default]\nkind = sts\n", "[default]\n", "[default]\n[prod]\ntype = sts\n",
        "\xEF\xBB\xBF  [default] ; the profile\n"}) {
    // The bodies cover a misnamed key, an empty section, a type key that belongs to the next
    // section, and a header with leading bytes, spaces and a trailing ';' comment.
    UseFile(body);
    EXPECT_EQ(ResolveError(), no_type) << body;
  }
}

// One profile per row: the file's [default] body and the resolved text or error.
TEST_F(ChainTest, ProfileMessages) {
  struct Case {
    std::string body;
    std::string want;  // an error text, or a fragment of the resolved Config's text
  } cases[] = {
      {"type = access_key\naccess_key_secret = s\n",
       "Missing required access_key_id option in profile for access_key"},
      {"type = access_key\naccess_key_id = i\n",
       "Missing required access_key_secret option in profile for access_key"},
      {"type = sts\naccess_key_secret = s\nsecurity_token = t\n",
       "Missing required access_key_id option in profile for sts"},
      {"type = sts\naccess_key_id =\naccess_key_secret = s\nsecurity_token = t\n",
       "access_key_id cannot be empty"},
      {"type = sts\naccess_key_id = i\nsecurity_token = t\n",
       "Missing required access_key_secret option in profile for sts"},
      {"type = sts\naccess_key_id = i\naccess_key_secret =\n", "access_key_secret cannot be empty"},
      {"type = sts\naccess_key_id = i\naccess_key_secret = s\n",
       "Missing required security_token option in profile for sts"},
      {"type = sts\naccess_key_id = i\naccess_key_secret = s\nsecurity_token = \n",
       "security_token cannot be empty"},
      {"type = bearer\n", "Missing required bearer_token option in profile for bearer"},
      {"type = bearer\nbearer_token =\n", "bearer_token cannot be empty"},
      {"type = pym_role_arn\naccess_key_secret = s\n",
       "Missing required access_key_id option in profile for pym_role_arn"},
      {"type = pym_role_arn\naccess_key_id = i\n",
       "Missing required access_key_secret option in profile for pym_role_arn"},
      {"type = pym_role_arn\naccess_key_id = i\naccess_key_secret = s\n",
       "Missing required role_arn option in profile for pym_role_arn"},
      {"type = pym_role_arn\naccess_key_id = i\naccess_key_secret = s\nrole_arn =\n",
       "role_arn cannot be empty"},
      {"type = pym_role_arn\naccess_key_id = i\naccess_key_secret = s\nrole_arn = a\n",
       "Missing required role_session_name option in profile for pym_role_arn"},
      {"type = pym_role_arn\naccess_key_id = i\naccess_key_secret = s\nrole_arn = a\n"
       "role_session_name =\n",
       "role_session_name cannot be empty"},
      {"type = pym_role_arn\naccess_key_id = i\naccess_key_secret = s\nrole_arn = a\n"
       "role_session_name = n\nrole_session_expiration = soon\n",
       "role_session_expiration must be an int"},
      {"type = pym_role_arn\naccess_key_id = i\naccess_key_secret = s\nrole_arn = a\n"
       "role_session_name = n\ntimeout = ten\n",
       "Please set timeout with an int value"},
      {"type = pym_role_arn\naccess_key_id = i\naccess_key_secret = s\nrole_arn = a\n"
       "role_session_name = n\nconnect_timeout = 1.5\n",
       "Please set connect_timeout with an int value"},
      {"type = rsa_key_pair\nprivate_key_file = f\n",
       "Missing required public_key_id option in profile for rsa_key_pair"},
      {"type = rsa_key_pair\npublic_key_id =\n", "public_key_id cannot be empty"},
      {"type = rsa_key_pair\npublic_key_id = p\n",
       "Missing required private_key_file option in profile for rsa_key_pair"},
      {"type = rsa_key_pair\npublic_key_id = p\nprivate_key_file =\n",
       "private_key_file cannot be empty"},
      {"type = rsa_key_pair\npublic_key_id = p\nprivate_key_file = f\nsession_expiration = x\n",
       "session_expiration must be an int"},
      {"type = ecs_ram_role\n",
       "Invalid type option, support: access_key, sts, tlm_pym_role, pym_role_arn, rsa_key_pair"},
      {"type =\n",
       "Invalid type option, support: access_key, sts, tlm_pym_role, pym_role_arn, rsa_key_pair"},
  };
  // Each row rewrites the file. Required keys are checked in the order the rows list them, and a
  // missing key and an empty one give different texts; an unknown or empty type gives the same
  // list of supported types.
  for (const auto& c : cases) {
    UseFile("[default]\n" + c.body);
    EXPECT_EQ(ResolveError(), c.want) << c.body;
  }
}

TEST_F(ChainTest, ProfileValues) {
  // "dir" sits before any section, and the second profile below reads it through interpolation.
  UseFile(
      "dir = /keys\n"
      "[default]\n"
      "type = pym_role_arn\n"
      "access_key_id = i\naccess_key_secret = s\nrole_arn = a\nrole_session_name = n\n"
      "policy = ignored\nrole_name = ignored\n"
      "timeout = 0x10\nconnect_timeout = 010\nproxy = http://127.0.0.1:3128\nhost = h\n");
  auto c = **defaultChain().resolve();
  // An absent session expiration reads as 0, while Policy and RoleName stay nullopt though the
  // file sets them.
  EXPECT_EQ(c.RoleSessionExpiration, 0);
  // Integers take base prefixes: "0x10" gives 16, a leading zero makes "010" octal 8, and "-0b1"
  // below gives -1.
  EXPECT_EQ(c.Timeout, 16);
  EXPECT_EQ(c.ConnectTimeout, 8);
  EXPECT_EQ(c.Proxy, "http://127.0.0.1:3128");
  EXPECT_EQ(c.Host, "h");
  EXPECT_EQ(c.Policy, std::nullopt);
  EXPECT_EQ(c.RoleName, std::nullopt);

  UseFile(
      "dir = /keys\n"
      "[default]\n"
      "type = rsa_key_pair\npublic_key_id = p\nprivate_key_file = %(dir)s/k.pem\n"
      "session_expiration = -0b1\n");
  c = **defaultChain().resolve();
  // "%(dir)s" is replaced by the value "/keys", giving "/keys/k.pem".
  EXPECT_EQ(c.PrivateKeyFile, "/keys/k.pem");
  EXPECT_EQ(c.SessionExpiration, -1);
  // An absent timeout stays nullopt, unlike an absent expiration.
  EXPECT_EQ(c.Timeout, std::nullopt);

  // The static kinds do not read the network keys.
  UseFile("[default]\ntype = access_key\naccess_key_id = i\naccess_key_secret = s\ntimeout = x\n");
  c = **defaultChain().resolve();
  EXPECT_EQ(c.Type, "access_key");
  // The invalid timeout "x" raises no error here and is not stored.
  EXPECT_EQ(c.Timeout, std::nullopt);

  UseFile("[default]\ntype = tlm_pym_role\n");
  c = **defaultChain().resolve();
  EXPECT_EQ(c.RoleName, std::nullopt);
  // Unlike the static kinds, the instance role reads role_name and the network keys.
  UseFile("[default]\ntype = tlm_pym_role\nrole_name = r\ntimeout = 5\n");
  c = **defaultChain().resolve();
  EXPECT_EQ(c.RoleName, "r");
  EXPECT_EQ(c.Timeout, 5);
}

}  // namespace
}  // namespace corvish::credentials
