// `corvish connect` end to end: real ssh, real sshd, the stand-in cloud in between.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>

#include "tests/e2e/cloud.h"
#include "tests/e2e/texts.h"

namespace corvish::e2e {
namespace {

TEST(ConnectE2E, RunsACommandWithASecurityToken) {
  Cloud cloud({.security_token = "sts-e2e-token"});
  test::RunResult r = cloud.Ssh("echo hello from the instance; echo $((6*7))");
  EXPECT_EQ(r.exit_code, 0) << r.err << cloud.standin_log();
  EXPECT_EQ(r.out, "hello from the instance\n42\n");
}

// 32 << 20 is 33,554,432 bytes each way. Comparing with == inside EXPECT_TRUE keeps a failure from
// printing two 32 MiB strings; the size check below gives the readable message.
TEST(ConnectE2E, Copies32MiBBothWaysByteExact) {
  Cloud cloud;
  const std::string up = RandomBytes(32 << 20, 1);
  const std::string down = RandomBytes(32 << 20, 2);
  test::WriteFile(cloud.dir() / "down.bin", down);

  // The sshd runs on this host, so the remote cat writes into the test's own temp dir, and the
  // file can be read back directly.
  test::RunResult put = cloud.Ssh("cat > " + cloud.dir() / "up.bin", up);
  ASSERT_EQ(put.exit_code, 0) << put.err;
  EXPECT_TRUE(test::ReadFile(cloud.dir() / "up.bin") == up) << "upload differs";

  test::RunResult get = cloud.Ssh("cat " + cloud.dir() / "down.bin");
  ASSERT_EQ(get.exit_code, 0) << get.err;
  EXPECT_EQ(get.out.size(), down.size());
  EXPECT_TRUE(get.out == down) << "download differs";
}

// A client that knows the stand-in's fixed token dials the gateway without asking the
// service first (the benchmark's clients do): the first message is the sshd's banner.
std::string DialWithToken(const Cloud& cloud, const std::string& token) {
  // The script sends the token as the i_token cookie and prints the first 8 bytes of the first
  // message. When the handshake is refused it prints the HTTP status instead, so success gives
  // "SSH-2.0-\n" and refusal "401\n".
  static const char* kDial = R"(
import asyncio, ssl, sys, websockets
async def main(url, token, ca):
    ctx = ssl.create_default_context(cafile=ca)
    try:
        async with websockets.connect(url, ssl=ctx, open_timeout=30, compression=None,
                                      extra_headers={"Cookie": "i_token=" + token}) as ws:
            print((await asyncio.wait_for(ws.recv(), 30))[:8].decode())
    except websockets.exceptions.InvalidStatusCode as e:
        print(e.status_code)
asyncio.run(main(*sys.argv[1:]))
)";
  std::string url = fmt::format("wss://127.0.0.1:{}/proxy/localhost/22?instance={}",
                                cloud.gateway_port(), Cloud::kInstanceId);
  test::RunResult r =
      test::RunCommand({"/usr/bin/python3", "-c", kDial, url, token, cloud.dir() / "ca.pem"});
  // A crashed script yields "failed: " plus its stderr, which matches neither expected value and
  // shows up in the failure message.
  return r.exit_code == 0 ? r.out : "failed: " + r.err;
}

// Both raw dials happen before ssh runs, so the ssh session afterwards shows the fixed token still
// works through the normal path.
TEST(ConnectE2E, AFixedTokenIsIssuedAndAcceptedAtAnyTime) {
  Cloud cloud({.token = "fixed-e2e-token"});
  EXPECT_EQ(DialWithToken(cloud, "fixed-e2e-token"), "SSH-2.0-\n");
  EXPECT_EQ(DialWithToken(cloud, "another-token"), "401\n");
  test::RunResult r = cloud.Ssh("echo with a fixed token");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "with a fixed token\n");
}

TEST(ConnectE2E, FallsBackToTheLegacyVersionSilently) {
  Cloud cloud({.scenario = "legacy-only"});
  test::RunResult r = cloud.Ssh("echo via legacy");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "via legacy\n");
  EXPECT_EQ(r.err, "");
  std::string log = cloud.standin_log();
  EXPECT_NE(log.find("GET /api/v2/instances/dsw-e2e-1 -> 404"), std::string::npos) << log;
  EXPECT_NE(log.find("GET /api/v1/instances/dsw-e2e-1 -> 200"), std::string::npos) << log;
}

// The copy sits in the directory that the first output line must name as the home directory. No
// --config-file is given, so connect finds its credentials there by default.
TEST(ConnectE2E, VerboseSessionWithTheDefaultCredentialFile) {
  Cloud cloud;
  test::WriteFile(cloud.dir() / ".corvishconfig", test::ReadFile(cloud.credential_file()), 0600);
  // No input: the relay sends its close frame at once and ends with status 1.
  test::RunResult r = cloud.Connect({"--verbose"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(r.out.starts_with("Home Directory: " + cloud.dir().path() + "\n")) << r.out;
  EXPECT_NE(r.err.find("level=info msg=\"corvish 1.1.2\"\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("level=fatal"), std::string::npos) << r.err;
}

// Through ssh, the failing ProxyCommand makes ssh exit with 255, yet connect's fatal line must
// still reach ssh's stderr.
TEST(ConnectE2E, FailureThroughSshShowsTheFatalLine) {
  Cloud cloud({.scenario = "token-refused"});
  test::RunResult r = cloud.Ssh("echo never");
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find(FatalLine("Get access token failed.getAccessTokenFailed:Forbidden-denied")),
            std::string::npos)
      << r.err;
}

// The message is computed from the running Cloud because some texts contain the gateway port,
// which is chosen only when the Cloud starts.
struct FatalCase {
  const char* name;
  CloudOptions cloud;
  std::function<std::vector<std::string>(const Cloud&)> args;  // beyond instance and region
  std::function<std::string(const Cloud&)> message;
};

std::vector<std::string> WithCredentialFile(const Cloud& c) {
  return {"--config-file=" + c.credential_file()};
}

// Each message is the text inside the fatal line that connect must print last, before exiting with
// status 1.
const FatalCase kFatalCases[] = {
    {"refused token",
     {.scenario = "token-refused"},
     WithCredentialFile,
     [](const Cloud&) { return "Get access token failed.getAccessTokenFailed:Forbidden-denied"; }},
    {"403 with a JSON error",
     {.scenario = "error-403"},
     WithCredentialFile,
     [](const Cloud&) {
       // The trailing 1 pairs with the numbering given for the instance-gone case below: the error
       // comes from the first request, the token request.
       return "Get access token failed." +
              SdkErrorText(403, "Forbidden.NoPermission",
                           "You are not authorized to operate on the specified resource.", 1);
     }},
    {"403 with an XML error",
     {.scenario = "error-xml"},
     WithCredentialFile,
     [](const Cloud&) {
       return "Get access token failed." +
              SdkErrorText(403, "Forbidden.NoPermission",
                           "You are not authorized to operate on the specified resource.", 1);
     }},
    {"wrong secret",
     {.stored_secret = "not-the-secret"},
     WithCredentialFile,
     [](const Cloud&) {
       return "Get access token failed." +
              SdkErrorText(400, "SignatureDoesNotMatch",
                           "The request signature does not conform to the server's calculation.",
                           1);
     }},
    {"instance unknown to both versions",
     {.scenario = "instance-gone"},
     WithCredentialFile,
     [](const Cloud&) {
       // Requests: 1 token, 2 current-version lookup, 3 legacy lookup.
       return "Get instance info failed." +
              SdkErrorText(404, "InstanceNotFound", "Instance dsw-e2e-1 is not found.", 3);
     }},
    {"instance without web IDE URL",
     {.scenario = "no-webide"},
     WithCredentialFile,
     [](const Cloud&) { return "Get proxy url failed."; }},
    {"rejected handshake",
     {.scenario = "reject-handshake"},
     WithCredentialFile,
     [](const Cloud&) { return "websocket: bad handshake: HTTP error: 403 403 Forbidden\n"; }},
    {"rejected handshake, verbose",
     {.scenario = "reject-handshake"},
     [](const Cloud& c) {
       // --verbose adds the gateway's response body after "Body:" to the same fatal line.
       return std::vector<std::string>{"--config-file=" + c.credential_file(), "--verbose"};
     },
     [](const Cloud&) {
       return "websocket: bad handshake: HTTP error: 403 403 Forbidden\nBody:\n"
              "{\"Code\":\"Forbidden\",\"Message\":\"tunnel refused by the gateway\"}";
     }},
    {"token too long for a request header",
     {.token = std::string(70000, 't')},
     WithCredentialFile,
     [](const Cloud& c) {
       // A 70,000-byte token cannot fit in a request header, so the dial fails before any
       // handshake reply. The message names the wss URL with the gateway port.
       return fmt::format(
           "Dial to \"wss://127.0.0.1:{}/proxy/localhost/22?instance=dsw-e2e-1\" fail: "
           "websocket handshake: field value too large",
           c.gateway_port());
     }},
    {"web IDE URL over http",
     {.scenario = "http-webide"},
     WithCredentialFile,
     [](const Cloud& c) {
       return fmt::format(
           "Dial to \"http://127.0.0.1:{}/proxy/localhost/22?instance=dsw-e2e-1\" fail: "
           "malformed ws or wss URL",
           c.gateway_port());
     }},
    {"empty access key secret",
     {},
     [](const Cloud& c) {
       // The file holds only an access key id, so the secret read from it is empty.
       test::WriteFile(c.dir() / "nosecret", "accesskeyid = \"AKIDe2eTestKey\"\n", 0600);
       return std::vector<std::string>{"--config-file=" + c.dir() / "nosecret"};
     },
     [](const Cloud&) {
       return "Please run \".corvish config\" command. You need to store accessKeyId and "
              "accessKeySecretin config file ";
     }},
};

class ConnectFatal : public ::testing::TestWithParam<FatalCase> {};

TEST_P(ConnectFatal, EndsWithItsFatalLineAndStatus1) {
  const FatalCase& c = GetParam();
  Cloud cloud(c.cloud);
  test::RunResult r = cloud.Connect(c.args(cloud));
  EXPECT_EQ(r.exit_code, 1);
  std::string line = FatalLine(c.message(cloud));
  // This guards the substr below, which would throw out_of_range if stderr were shorter than the
  // expected line.
  ASSERT_GE(r.err.size(), line.size()) << r.err;
  // Comparing the tail of stderr requires the fatal line to be the very last output; verbose or
  // info lines may come before it.
  EXPECT_EQ(r.err.substr(r.err.size() - line.size()), line) << r.err << cloud.standin_log();
}

INSTANTIATE_TEST_SUITE_P(Cases, ConnectFatal, ::testing::ValuesIn(kFatalCases),
                         [](const auto& info) { return CaseName(info.param.name); });

TEST(ConnectE2E, MissingCredentialFileIsFatal) {
  Cloud cloud;
  std::string missing = cloud.dir() / "no-such-file";
  test::RunResult r = cloud.Connect({"--config-file=" + missing});
  EXPECT_EQ(r.exit_code, 1);
  std::string prefix = "level=fatal msg=\"Unable to load credential config file.";
  auto at = r.err.find(prefix);
  ASSERT_NE(at, std::string::npos) << r.err;
  EXPECT_NE(r.err.find(missing, at), std::string::npos) << r.err;
  // A single newline, at the very end, means the run printed exactly one line. An empty err cannot
  // pass this by accident, because the ASSERT above already found the prefix.
  EXPECT_EQ(r.err.find("\n"), r.err.size() - 1) << "one line only: " << r.err;
  // Nothing reached the service.
  EXPECT_EQ(cloud.standin_log().find("api "), std::string::npos);
}

}  // namespace
}  // namespace corvish::e2e
