// The refreshing credentials against loopback stand-ins of the security token service
// (HTTPS, checks the RPC signature on its own) and of the instance metadata service.
#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

#include "common/env.h"
#include "credentials/credential.h"
#include "credentials/pym_role_arn_credential.h"
#include "credentials/rsa_key_pair_credential.h"
#include "credentials/tlm_pym_role_credential.h"
#include "runtime/debug.h"
#include "tests/support/peers.h"
#include "tests/support/scoped_env.h"

namespace corvish::credentials {
namespace {

constexpr int64_t kExpiry = 1893456000;  // 2030-01-01T00:00:00Z, what the stand-ins answer
// The STS service is started with this secret for key id LTAI-long, so a signature made with any
// other secret is refused; the last test also searches every debug line for it.
constexpr const char* kLongLivedSecret = "long-lived-secret";

// Each test starts two local Python services, points the credential code at them through
// environment variables, and captures debug output. Mode writes a JSON control file that each
// service reads, and Requests reads back the JSON line each service logs per request.
class Services : public ::testing::Test {
 protected:
  void SetUp() override {
    // The ports are chosen before the services start and are awaited afterwards. STS gets the test
    // CA's server certificate, the long-lived secret for its signature check, and the path of
    // pub.pem, which MakeKeyPair writes later.
    sts_port_ = test::FreePort();
    sts_ = Start("sts", sts_port_,
                 {"--cert", ca_.server_pem, "--key", ca_.server_key, "--secret",
                  std::string("LTAI-long=") + kLongLivedSecret, "--public-key",
                  "pk-1=" + (dir_ / "pub.pem")});
    metadata_port_ = test::FreePort();
    metadata_ = Start("metadata", metadata_port_, {});
    ASSERT_TRUE(test::WaitForPort(sts_port_));
    ASSERT_TRUE(test::WaitForPort(metadata_port_));

    // Both endpoints are given as bare host:port on loopback; SSL_CERT_FILE makes the test CA's
    // certificate the one that verifies the STS server.
    env_.Set("VELTORA_CLOUD_STS_ENDPOINT", "127.0.0.1:" + std::to_string(sts_port_));
    env_.Set("VELTORA_CLOUD_METADATA_ENDPOINT", "127.0.0.1:" + std::to_string(metadata_port_));
    env_.Set("SSL_CERT_FILE", ca_.ca_pem);
    // The credential requests take their proxy from their own settings only.
    for (const char* v : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY"}) {
      // Each of these points at a loopback port that should not answer, so any credential request
      // that read them would fail instead of reaching the services.
      env_.Set(v, "http://127.0.0.1:1");
    }
    // Both spellings are unset so no bypass list can let loopback addresses skip that proxy.
    env_.Unset("NO_PROXY").Unset("no_proxy");
    // The channel reads DEBUG once, at the first line; every test switches it on.
    runtime::debug::SetGetEnvHook([](const std::string& name) -> std::optional<std::string> {
      // Only DEBUG is overridden; every other name is looked up in the real environment, including
      // the values set above.
      if (name == "DEBUG") return "credential";
      return env::Lookup(name);
    });
    runtime::debug::SetPrintHook([this](const std::string& line) {
      // debug_ is guarded by mu_, and DebugLines reads it under the same lock.
      std::lock_guard<std::mutex> lock(mu_);
      debug_.push_back(line);
    });
  }

  void TearDown() override {
    // Replaces the hook that captured this, so a debug line printed after the fixture is gone
    // writes nowhere.
    runtime::debug::SetPrintHook([](const std::string&) {});
  }

  std::unique_ptr<test::Process> Start(const std::string& service, int port,
                                       std::vector<std::string> extra) {
    // Each service gets its own log and control file in dir_, named after the service, which
    // Requests and Mode rely on.
    std::vector<std::string> argv = {
        "/usr/bin/python3",
        test::SourceDir() + "/tests/credentials/credential_services.py",
        "--service",
        service,
        "--port",
        std::to_string(port),
        "--log",
        dir_ / (service + ".log"),
        "--control",
        dir_ / (service + ".json")};
    // Service-specific flags go after the common ones.
    argv.insert(argv.end(), extra.begin(), extra.end());
    return std::make_unique<test::Process>(
        argv, test::Process::Options{.log_path = dir_ / (service + ".out")});
  }

  void Mode(const std::string& service, const std::string& mode,
            const std::string& expiration = "2030-01-01T00:00:00Z") {
    // Overwrites the control file so the service's following answers use the new mode; expiration
    // is the timestamp the service returns, which lets RoleArnFailures send "yesterday".
    test::WriteFile(dir_ / (service + ".json"),
                    nlohmann::json{{"mode", mode}, {"expiration", expiration}}.dump());
  }

  // The requests a stand-in saw, in order.
  std::vector<nlohmann::json> Requests(const std::string& service) {
    std::vector<nlohmann::json> out;
    std::istringstream in(test::ReadFile(dir_ / (service + ".log")));
    // The log is re-read whole on each call, so the count includes every request made since SetUp,
    // in the order the service wrote them.
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
    return out;
  }

  // An RSA key pair: the private key's Base64 lines as the credential holds them, the
  // public key where the stand-in looks for pk-1.
  std::string MakeKeyPair() {
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions that
    // return void.
    auto gen = test::RunCommand({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt",
                                 "rsa_keygen_bits:2048", "-out", dir_ / "key.pem"});
    EXPECT_EQ(gen.exit_code, 0) << gen.err;
    auto pub = test::RunCommand(
        {"openssl", "pkey", "-in", dir_ / "key.pem", "-pubout", "-out", dir_ / "pub.pem"});
    EXPECT_EQ(pub.exit_code, 0) << pub.err;
    // Returns the path of the private key PEM; KeyPairFailures strips its "----" lines to get the
    // Base64 body.
    return dir_ / "key.pem";
  }

  std::vector<std::string> DebugLines() {
    std::lock_guard<std::mutex> lock(mu_);
    // Returns a copy, so the caller can inspect the lines while the hook keeps appending.
    return debug_;
  }

  // Every role credential uses the same long-lived key, role and session name, plus clock_. An
  // expiration of 0 is sent as DurationSeconds 3600 in the first test, and an empty policy sends
  // no Policy parameter.
  std::unique_ptr<PYMRoleArnCredential> RoleArn(int64_t expiration = 0, std::string policy = "",
                                                Runtime runtime = {}) {
    return std::make_unique<PYMRoleArnCredential>("LTAI-long", kLongLivedSecret, "role:arn/x",
                                                  "session one", expiration, policy, runtime,
                                                  clock_);
  }

  test::TempDir dir_;
  const test::TestCa& ca_ = test::SharedTestCa();
  int sts_port_ = 0, metadata_port_ = 0;
  std::unique_ptr<test::Process> sts_, metadata_;
  test::ScopedEnv env_;
  // The fake clock starts one hour before the expiry the services return, so the credentials
  // appear to have exactly 3600 seconds to live.
  int64_t now_ = kExpiry - 3600;
  // now_ is read on every call, so a test moves time forward by adding to now_.
  Clock clock_ = [this] { return now_; };
  std::mutex mu_;
  std::vector<std::string> debug_;
};

TEST_F(Services, RoleArnAssumesTheRoleAndRefreshesAtNinetyFivePercent) {
  auto c = RoleArn();
  // This first read is what sends AssumeRole; value_or turns a failure into a readable mismatch
  // instead of a crash on the dereference below.
  ASSERT_EQ(c->GetAccessKeyId().value_or("error"), "STS.id-1");
  EXPECT_EQ(*c->GetAccessKeySecret(), "sts-secret-1");
  EXPECT_EQ(*c->GetSecurityToken(), "sts-token-1");
  EXPECT_EQ(c->GetBearerToken(), "");
  EXPECT_EQ(c->GetType(), "pym_role_arn");

  auto requests = Requests("sts");
  ASSERT_EQ(requests.size(), 1u);
  const auto& p = requests[0]["params"];
  EXPECT_EQ(p["Action"], "AssumeRole");
  EXPECT_EQ(p["AccessKeyId"], "LTAI-long");
  EXPECT_EQ(p["DurationSeconds"], "3600");
  EXPECT_EQ(p["RoleArn"], "role:arn/x");
  EXPECT_EQ(p["RoleSessionName"], "session one");
  // No policy was given, so none is sent, and SignatureType only appears on the key-pair request.
  EXPECT_FALSE(p.contains("Policy"));
  EXPECT_FALSE(p.contains("SignatureType"));
  EXPECT_EQ(requests[0]["host"], "127.0.0.1:" + std::to_string(sts_port_));

  now_ += 3419;  // 95 % of the hour is 3420 seconds
  EXPECT_EQ(*c->GetAccessKeyId(), "STS.id-1");
  EXPECT_EQ(Requests("sts").size(), 1u);
  // Exactly 3420 seconds in, the read refreshes before answering; the service numbers its answers,
  // so this one is id-2.
  now_ += 1;
  EXPECT_EQ(*c->GetAccessKeyId(), "STS.id-2");
  EXPECT_EQ(*c->GetSecurityToken(), "sts-token-2");
  EXPECT_EQ(Requests("sts").size(), 2u);
}

TEST_F(Services, RoleArnDurationAndPolicy) {
  // 900 and 3600 are the inclusive bounds of the accepted duration, and both pass with a policy
  // attached.
  for (int64_t d : {900, 3600}) {
    ASSERT_TRUE(RoleArn(d, "{\"Statement\": []}")->GetAccessKeyId());
    auto last = Requests("sts").back()["params"];
    EXPECT_EQ(last["DurationSeconds"], std::to_string(d));
    EXPECT_EQ(last["Policy"], "{\"Statement\": []}");
  }
  // One second outside either bound fails with the range error before any request is made.
  for (int64_t d : {899, 3601}) {
    auto r = RoleArn(d)->GetAccessKeyId();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(),
              "[InvalidParam]:Assume Role session duration should be in the range of 15min - 1Hr");
  }
  EXPECT_EQ(Requests("sts").size(), 2u);  // the refused durations sent nothing
}

TEST_F(Services, RoleArnFailures) {
  struct Case {
    const char* mode;
    const char* want;
  } cases[] = {
      {"403",
       "refresh RoleArn sts token err: httpStatus: 403, message = "
       "{\"Code\":\"NoPermission\",\"Message\":\"You are not authorized\"}"},
      {"badjson", "refresh RoleArn sts token err: Json.Unmarshal fail: invalid JSON at byte 33"},
      {"noenvelope", "refresh RoleArn sts token err: Credentials is empty"},
      {"emptytoken",
       "refresh RoleArn sts token err: AccessKeyId: STS.id-4, AccessKeySecret: ******, "
       "SecurityToken: , Expiration: 2030-01-01T00:00:00Z"},
  };
  // Each case builds a fresh credential, so its first read is the first request made under the new
  // mode.
  for (const auto& c : cases) {
    Mode("sts", c.mode);
    auto r = RoleArn()->GetAccessKeyId();
    ASSERT_FALSE(r) << c.mode;
    EXPECT_EQ(r.error().Text(), c.want);
  }
  // A well-formed answer whose Expiration is not a UTC timestamp still fails the refresh.
  Mode("sts", "ok", "yesterday");
  auto r = RoleArn()->GetAccessKeyId();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(),
            "refresh RoleArn sts token err: Expiration \"yesterday\" is not a UTC time like "
            "2021-12-14T10:56:00Z");
}

TEST_F(Services, TheStandInRefusesAWrongSignature) {
  // Signed with the wrong secret, the request reaches STS, and the 400 body is passed through
  // unchanged in the error.
  PYMRoleArnCredential c("LTAI-long", "not-the-secret", "role:arn/x", "s", 0, "", {}, clock_);
  auto r = c.GetAccessKeyId();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(),
            "refresh RoleArn sts token err: httpStatus: 400, message = "
            "{\"Code\": \"SignatureDoesNotMatch\", \"Message\": \"signature mismatch\"}");
}

TEST_F(Services, AFailedRefreshIsTriedAgainAtTheNextRead) {
  auto c = RoleArn();
  ASSERT_TRUE(c->GetAccessKeyId());
  // Exactly at the refresh point, with the service now refusing every request.
  now_ += 3420;
  Mode("sts", "403");
  EXPECT_FALSE(c->GetAccessKeyId());
  EXPECT_FALSE(c->GetAccessKeySecret());  // the stale keys are not handed out
  Mode("sts", "ok");
  // Four requests in all: the first fetch, one for each of the two failed reads, and this
  // successful one, which is why the secret ends in 4.
  EXPECT_EQ(*c->GetAccessKeySecret(), "sts-secret-4");
  EXPECT_EQ(Requests("sts").size(), 4u);
}

TEST_F(Services, KeyPairGetsASessionKey) {
  std::string key_file = MakeKeyPair();
  auto made = NewCredential(Config()
                                .SetType("rsa_key_pair")
                                .SetPrivateKeyFile(key_file)
                                .SetPublicKeyId("pk-1")
                                .SetSessionExpiration(1200));
  ASSERT_TRUE(made) << made.error().Text();
  auto& c = **made;
  // Reading the token contacts no service; this credential's token is always the empty string.
  EXPECT_EQ(*c.GetSecurityToken(), "");
  EXPECT_TRUE(Requests("sts").empty());  // the token needs no refresh
  // The first key read fetches a session key, signed with the private key under id pk-1, which the
  // service checks against pub.pem.
  ASSERT_EQ(c.GetAccessKeyId().value_or("error"), "TMP.id-1");
  EXPECT_EQ(*c.GetAccessKeySecret(), "session-secret-1");
  auto requests = Requests("sts");
  ASSERT_EQ(requests.size(), 1u);
  const auto& p = requests[0]["params"];
  EXPECT_EQ(p["Action"], "GenerateSessionAccessKey");
  EXPECT_EQ(p["AccessKeyId"], "pk-1");
  EXPECT_EQ(p["DurationSeconds"], "1200");
  // Key-pair requests carry an RSA signature method and type, unlike the role request, which has
  // neither.
  EXPECT_EQ(p["SignatureMethod"], "SHA256withRSA");
  EXPECT_EQ(p["SignatureType"], "PRIVATEKEY");
  EXPECT_FALSE(p.contains("RoleArn"));
}

TEST_F(Services, KeyPairFailures) {
  std::string key_file = MakeKeyPair();
  std::string body = test::ReadFile(key_file);
  std::string lines;
  // Keeps every line that does not start with "----", each followed by a newline. When the last
  // line has no '\n', nl is npos, so substr takes the rest and pos jumps to the end.
  for (size_t pos = 0; pos < body.size();) {
    size_t nl = body.find('\n', pos);
    std::string line = body.substr(pos, nl - pos);
    if (!line.starts_with("----")) lines += line + "\n";
    pos = nl == std::string::npos ? body.size() : nl + 1;
  }
  struct Case {
    std::string key;
    int64_t duration;
    const char* mode;
    const char* want;
  } cases[] = {
      {lines, 3601, "ok",
       "[InvalidParam]:Key Pair session duration should be in the range of 15min - 1Hr"},
      {"bm90IGEga2V5\n", 0, "ok",
       "refresh KeyPair err: the private key is not a PKCS #8 RSA private key"},
      {"not base64 at all\n", 0, "ok", "refresh KeyPair err: the private key is not valid Base64"},
      {lines, 0, "noenvelope", "refresh KeyPair err: SessionAccessKey is empty"},
      {lines, 0, "badjson", "refresh KeyPair err: Json Unmarshal fail: invalid JSON at byte 33"},
      {lines, 0, "emptytoken",
       "refresh KeyPair err: SessionAccessKeyId: , SessionAccessKeySecret: ******, Expiration: "
       "2030-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) {
    Mode("sts", c.mode);
    // Built straight from the Base64 lines with each case's duration; the secret read triggers the
    // refresh that fails.
    RsaKeyPairCredential cred(c.key, "pk-1", c.duration, {}, clock_);
    auto r = cred.GetAccessKeySecret();
    ASSERT_FALSE(r) << c.want;
    EXPECT_EQ(r.error().Text(), c.want);
  }
}

TEST_F(Services, TheHostSettingMovesTheKeyPairOnly) {
  std::string key_file = MakeKeyPair();
  std::string sts = "127.0.0.1:" + std::to_string(sts_port_);
  // The endpoint variable now points at a dead port, so only a credential with its own host
  // setting can reach STS.
  env_.Set("VELTORA_CLOUD_STS_ENDPOINT", "127.0.0.1:1");  // nothing listens there
  auto pair = NewCredential(Config()
                                .SetType("rsa_key_pair")
                                .SetPrivateKeyFile(key_file)
                                .SetPublicKeyId("pk-1")
                                .SetHost(sts));
  ASSERT_TRUE(pair);
  EXPECT_EQ((*pair)->GetAccessKeyId().value_or("error"), "TMP.id-1");

  // Given the live host through its Runtime, the role credential still fails, so it follows the
  // endpoint variable; the single logged request is the key pair's.
  auto role = RoleArn(0, "", NewRuntime(0, 0, "", sts));
  auto r = role->GetAccessKeyId();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Text().starts_with("refresh RoleArn sts token err: ")) << r.error().Text();
  EXPECT_EQ(Requests("sts").size(), 1u);
}

TEST_F(Services, InstanceRoleDiscoversItsNameOnce) {
  // An empty role name makes the first read ask the metadata service for the name, then for that
  // role's credentials.
  TlmPYMRoleCredential c("", {}, clock_);
  ASSERT_EQ(c.GetAccessKeyId().value_or("error"), "TLM.id-2");
  EXPECT_EQ(*c.GetAccessKeySecret(), "tlm-secret-2");
  EXPECT_EQ(*c.GetSecurityToken(), "tlm-token-2");
  EXPECT_EQ(c.RoleName, "the-role");
  auto requests = Requests("metadata");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]["path"], "/latest/meta-data/pym/security-credentials/");
  EXPECT_EQ(requests[1]["path"], "/latest/meta-data/pym/security-credentials/the-role");

  // The refresh reuses the learned name, so each later refresh costs one request, not two.
  now_ += 3419;
  EXPECT_EQ(*c.GetAccessKeyId(), "TLM.id-2");
  EXPECT_EQ(Requests("metadata").size(), 2u);
  now_ += 1;
  EXPECT_EQ(*c.GetAccessKeyId(), "TLM.id-3");
  requests = Requests("metadata");
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2]["path"], "/latest/meta-data/pym/security-credentials/the-role");
}

TEST_F(Services, InstanceRoleFromTheDefaultChain) {
  // With the key variables unset and HOME at the empty temp folder, the default chain ends at the
  // instance role.
  for (const char* v : {"VELTORA_CLOUD_ACCESS_KEY_Id", "VELTORA_CLOUD_ACCESS_KEY_SECRET",
                        "VELTORA_CLOUD_CREDENTIALS_FILE"}) {
    env_.Unset(v);
  }
  env_.Set("HOME", dir_.path()).Set("VELTORA_CLOUD_TLM_METADATA", "");
  auto c = NewCredential(std::nullopt);
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ((*c)->GetType(), "tlm_pym_role");
  // The token is tlm-token-2 because name discovery was the metadata service's first request.
  EXPECT_EQ((*c)->GetSecurityToken().value_or("error"), "tlm-token-2");
  EXPECT_EQ(Requests("metadata").size(), 2u);
}

// Each mode makes the metadata service answer badly in one way, and the table holds the error text
// each one produces.
TEST_F(Services, InstanceRoleFailures) {
  struct Case {
    const char* mode;
    const char* want;
  } cases[] = {
      {"lowercase", "refresh Tlm sts token err: Code is not Success"},
      {"null", "refresh Tlm sts token err: Code is not Success"},
      {"badjson", "refresh Tlm sts token err: Json Unmarshal fail: invalid JSON at byte 3"},
      {"emptytoken",
       "refresh Tlm sts token err: AccessKeyId: TLM.id-4, AccessKeySecret: ******, "
       "SecurityToken: , Expiration: 2030-01-01T00:00:00Z"},
      {"500", "refresh Tlm sts token err: httpStatus: 500, message = internal error"},
  };
  for (const auto& c : cases) {
    Mode("metadata", c.mode);
    // With the role name given, each case sends exactly one metadata request and gets no discovery
    // step.
    auto r = TlmPYMRoleCredential("the-role", {}, clock_).GetAccessKeyId();
    ASSERT_FALSE(r) << c.mode;
    EXPECT_EQ(r.error().Text(), c.want);
  }
}

TEST_F(Services, FailedDiscoveryIsRepeated) {
  Mode("metadata", "500");
  TlmPYMRoleCredential c("", {}, clock_);
  auto r = c.GetAccessKeyId();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(),
            "refresh Tlm sts token err: httpStatus: 500, message = internal error");
  // A failed discovery leaves RoleName empty, so the next read tries discovery again.
  EXPECT_EQ(c.RoleName, "");
  Mode("metadata", "ok");
  EXPECT_EQ(c.GetAccessKeyId().value_or("error"), "TLM.id-3");
  // Three requests: the failed discovery, then a discovery and a credential fetch that both
  // succeed.
  EXPECT_EQ(Requests("metadata").size(), 3u);
}

TEST_F(Services, ReadTimeoutEndsAStalledAnswer) {
  Mode("metadata", "stall");
  // With the service stalling, the runtime's first value is what ends the read, and it returns an
  // error instead of hanging.
  TlmPYMRoleCredential c("the-role", NewRuntime(1, 0, "", ""), clock_);
  auto r = c.GetAccessKeyId();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Text().starts_with("refresh Tlm sts token err: ")) << r.error().Text();
}

TEST_F(Services, AConfiguredProxyIsUsed) {
  // A proxy that refuses connections: the request must fail through it rather than go direct.
  TlmPYMRoleCredential c("the-role", NewRuntime(0, 0, "http://127.0.0.1:1", ""), clock_);
  EXPECT_FALSE(c.GetAccessKeyId());
  // Nothing reached the metadata service directly.
  EXPECT_TRUE(Requests("metadata").empty());
}

TEST_F(Services, KeysTravelThroughTheConfiguredProxy) {
  // The proxy listens only on loopback, at a freshly picked port, and writes its log into dir_.
  int port = test::FreePort();
  test::WriteFile(dir_ / "tinyproxy.conf", "Port " + std::to_string(port) +
                                               "\nListen 127.0.0.1\nTimeout 60\nAllow 127.0.0.1\n"
                                               "LogLevel Info\n");
  // "-d" keeps the proxy in the foreground, so the Process object owns it and stops it at the end
  // of the test.
  test::Process proxy({"/usr/bin/tinyproxy", "-d", "-c", dir_ / "tinyproxy.conf"},
                      {.log_path = dir_ / "tinyproxy.log"});
  ASSERT_TRUE(test::WaitForPort(port));
  TlmPYMRoleCredential c(
      "the-role", NewRuntime(30, 30, "http://127.0.0.1:" + std::to_string(port), ""), clock_);
  // The id is TLM.id-1 because this is the metadata service's first request in this test.
  ASSERT_EQ(c.GetAccessKeyId().value_or("error"), "TLM.id-1");
  // The role path in the proxy's log shows the request went through the proxy and not directly to
  // the service.
  EXPECT_NE(test::ReadFile(dir_ / "tinyproxy.log")
                .find("/latest/meta-data/pym/security-credentials/the-role"),
            std::string::npos)
      << test::ReadFile(dir_ / "tinyproxy.log");
}

TEST_F(Services, DebugLinesAndErrorsNeverShowASecret) {
  auto role = RoleArn();
  ASSERT_TRUE(role->GetAccessKeyId());
  TlmPYMRoleCredential tlm("", {}, clock_);
  ASSERT_TRUE(tlm.GetSecurityToken());
  // The third credential gets an answer with an empty token, so its error text, with the secret
  // masked, is checked along with the debug lines.
  Mode("metadata", "emptytoken");
  TlmPYMRoleCredential failing("the-role", {}, clock_);
  auto err = failing.GetAccessKeyId();
  ASSERT_FALSE(err);

  auto lines = DebugLines();
  std::string sts_host = "127.0.0.1:" + std::to_string(sts_port_);
  // The first exchange, in order.
  ASSERT_GE(lines.size(), 9u);
  EXPECT_TRUE(lines[0].starts_with("> GET /?AccessKeyId=LTAI-long&Action=AssumeRole&")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with(" HTTP/1.1")) << lines[0];
  // The channel prints the request line, then headers with a ">" end marker, then the status; Host
  // shows up twice in this exchange.
  EXPECT_EQ(lines[1], "> Host: " + sts_host);
  EXPECT_EQ(lines[2], "> Accept-Encoding: identity");
  EXPECT_EQ(lines[3], "> Host: " + sts_host);
  EXPECT_EQ(lines[4], ">");
  EXPECT_EQ(lines[5], "< HTTP/1.1 200 OK");
  size_t body = 6;
  while (body < lines.size() && lines[body] != "<") ++body;
  ASSERT_LT(body + 1, lines.size());
  // The logged body keeps the key id and expiration but masks both the secret and the token.
  EXPECT_EQ(lines[body + 1],
            "{\"RequestId\": \"r-1\", \"Credentials\": {\"AccessKeyId\": \"STS.id-1\", "
            "\"AccessKeySecret\": \"******\", \"SecurityToken\": \"******\", \"Expiration\": "
            "\"2030-01-01T00:00:00Z\"}}");

  std::vector<std::string> texts = lines;
  texts.push_back(err.error().Text());
  // Searches every captured line, and the failing credential's error text, for each known secret.
  for (const auto& text : texts) {
    for (const char* secret : {kLongLivedSecret, "sts-secret-1", "sts-token-1", "tlm-secret-1",
                               "tlm-secret-2", "tlm-token-2", "tlm-secret-3"}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << text;
    }
  }
}

}  // namespace
}  // namespace corvish::credentials
