// No secret reaches a screen or a log: `config`, `add` and `connect` (with every debug
// channel and --verbose on) through a session that works and through sessions that fail
// must never show the access key secret, the security token or the tunnel's i_token.
#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <thread>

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
    // Peers that quote the request back: its security-token header, its i_token cookie.
    {"service echoing the request", "echo-403", "Get access token failed.SDKError:", false},
    {"gateway echoing the cookie", "reject-handshake-echo",
     "websocket: bad handshake: HTTP error: 403", true},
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

struct Echo {
  const char* name;
  const char* scenario;
  const char* step;    // the step of doctor that fails on the echo
  const char* masked;  // what its line shows where the secret was
};

const Echo kEchoes[] = {
    {"service echoing the request", "echo-403", "token", R"("x-hvn-security-token":"******")"},
    {"gateway echoing the cookie", "reject-handshake-echo", "websocket", "i_token=******"},
};

// A client that speaks first, as ssh does, then waits up to 60 s for the peer to close.
void SpeakAndWaitForClose(int port, const std::string& bytes) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval limit{60, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size())) {
    char buf[256];
    while (recv(fd, buf, sizeof buf, 0) > 0) {
    }
  }
  close(fd);
}

class EchoedSecrets : public ::testing::TestWithParam<Echo> {};

// What a peer quotes back reaches every output with the secret masked: connect's fatal line
// above, doctor's report in both forms, and forward's log.
TEST_P(EchoedSecrets, AreMaskedInDoctorAndForward) {
  const Echo& c = GetParam();
  Cloud cloud({.scenario = c.scenario, .security_token = kSecurityToken, .token = kIToken});
  test::Process::Options env = cloud.Env();
  const std::vector<std::string> doctor = {
      test::kCorvishBin, "doctor", std::string("--instance-id=") + Cloud::kInstanceId,
      std::string("--region-id=") + Cloud::kRegionId, "--config-file=" + cloud.credential_file()};

  test::RunResult text = test::RunCommand(doctor, "", env, std::chrono::seconds(60));
  EXPECT_EQ(text.exit_code, 1) << text.out << text.err;
  ExpectNoSecret("doctor's report", text.out + text.err);
  std::string line = text.out.substr(text.out.find(std::string(c.step) + " "));
  line = line.substr(0, line.find('\n'));
  EXPECT_NE(line.find(c.masked), std::string::npos) << text.out;

  std::vector<std::string> json_argv = doctor;
  json_argv.push_back("--json");
  test::RunResult json = test::RunCommand(json_argv, "", env, std::chrono::seconds(60));
  EXPECT_EQ(json.exit_code, 1) << json.out << json.err;
  ExpectNoSecret("doctor's JSON report", json.out + json.err);
  auto doc = nlohmann::json::parse(json.out, nullptr, false);
  ASSERT_TRUE(doc.is_object() && !doc["steps"].empty()) << json.out;
  EXPECT_EQ(doc["steps"].back()["step"], c.step) << json.out;
  EXPECT_NE(doc["steps"].back()["found"].get<std::string>().find(c.masked), std::string::npos)
      << json.out;

  // forward: one client that speaks first, as ssh does; its tunnel fails on the echo.
  const int port = test::FreePort();
  const std::string log = cloud.dir() / "forward.log";
  env.log_path = log;
  test::Process forward(
      {test::kCorvishBin, "forward", std::string("--instance-id=") + Cloud::kInstanceId,
       std::string("--region-id=") + Cloud::kRegionId, "--config-file=" + cloud.credential_file(),
       "--local-port=" + std::to_string(port), "--verbose"},
      env);
  ASSERT_TRUE(test::WaitForPort(port)) << test::ReadFile(log);
  SpeakAndWaitForClose(port, "SSH-2.0-echo\r\n");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (test::ReadFile(log).find("level=error") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  forward.Stop();
  const std::string forward_log = test::ReadFile(log);
  ExpectNoSecret("forward's log", forward_log);
  EXPECT_NE(forward_log.find("level=error"), std::string::npos) << forward_log;
  EXPECT_NE(forward_log.find("******"), std::string::npos) << forward_log;
}

INSTANTIATE_TEST_SUITE_P(Cases, EchoedSecrets, ::testing::ValuesIn(kEchoes),
                         [](const auto& info) { return CaseName(info.param.name); });

}  // namespace
}  // namespace corvish::e2e
