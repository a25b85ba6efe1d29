// No secret reaches a screen or a log: `config`, `add` and `connect` (with every debug
// channel and --verbose on) through a session that works and through sessions that fail
// must never show the access key secret, the security token or the tunnel's i_token.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/e2e/cloud.h"
#include "tests/e2e/texts.h"

namespace corvish::e2e {
namespace {

constexpr const char* kSecurityToken = "sts-e2e-5f0c7b1e9a";
constexpr const char* kIToken = "itok-e2e-93ad4c2b71";

struct Secret {
  const char* name;
  std::string value;
};

const Secret kSecrets[] = {
    {"access key secret", Cloud::kAccessKeySecret},
    {"security token", kSecurityToken},
    {"i_token", kIToken},
};

void ExpectNoSecret(const std::string& where, const std::string& text) {
  for (const Secret& s : kSecrets) {
    EXPECT_EQ(text.find(s.value), std::string::npos)
        << "the " << s.name << " shows in " << where << ":\n"
        << text;
  }
}

struct Session {
  const char* name;
  const char* scenario;
  const char* fatal;  // the start of the fatal message, or "" for a session that works
  bool verbose_line;  // the session gets as far as the version line of --verbose
};

const Session kSessions[] = {
    {"working session", "normal", "", true},
    {"refused handshake", "reject-handshake", "websocket: bad handshake: HTTP error: 403", true},
    {"403 from the service", "error-403", "Get access token failed.SDKError:", false},
};

class Secrets : public ::testing::TestWithParam<Session> {};

TEST_P(Secrets, NeverShowInOutputLogsOrErrors) {
  const Session& c = GetParam();
  Cloud cloud({.scenario = c.scenario, .security_token = kSecurityToken, .token = kIToken});
  test::Process::Options env = cloud.Env();
  env.env["DEBUG"] = "zud,credential";

  // The answers as typed at the console, the token ended by a carriage return.
  test::RunResult config =
      test::RunCommand({test::kCorvishBin, "config"},
                       fmt::format("~/creds\n{}\n{}\n{}\n{}\r\n", Cloud::kRegionId,
                                   Cloud::kAccessKeyId, Cloud::kAccessKeySecret, kSecurityToken),
                       env);
  ASSERT_EQ(config.exit_code, 0) << config.out << config.err;
  ExpectNoSecret("the output of config", config.out + config.err);
  const std::string creds = cloud.dir() / "creds";
  ASSERT_NE(test::ReadFile(creds).find(kSecurityToken), std::string::npos) << "config stored it";
  struct stat st {};
  ASSERT_EQ(stat(creds.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "only the owner may read the credential file";

  // Without a region `add` reads it from the credential file.
  test::RunResult add = test::RunCommand(
      {test::kCorvishBin, "add", std::string("--instance-id=") + Cloud::kInstanceId,
       "--ssh-config=" + cloud.dir() / "ssh_config_secrets", "--config-file=" + creds},
      "", env);
  ASSERT_EQ(add.exit_code, 0) << add.out << add.err;
  ExpectNoSecret("the output of add", add.out + add.err);

  test::RunResult r = test::RunCommand(cloud.ConnectArgv({"--config-file=" + creds, "--verbose"}),
                                       "", env, std::chrono::seconds(60));
  EXPECT_EQ(r.exit_code, 1);
  ExpectNoSecret("standard output (debug lines) of connect", r.out);
  ExpectNoSecret("standard error (log lines) of connect", r.err);
  // The channels were on and the secrets went to the service all the same.
  EXPECT_NE(r.out.find("> x-hvn-security-token: "), std::string::npos) << r.out;
  if (c.verbose_line) {
    EXPECT_NE(r.err.find("corvish 1.1.2"), std::string::npos) << r.err;
  }
  if (*c.fatal == '\0') {
    EXPECT_EQ(r.err.find("level=fatal"), std::string::npos) << r.err;
  } else {
    EXPECT_NE(r.err.find(std::string("level=fatal msg=\"") + c.fatal), std::string::npos) << r.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Secrets, ::testing::ValuesIn(kSessions),
                         [](const auto& info) { return CaseName(info.param.name); });

}  // namespace
}  // namespace corvish::e2e
