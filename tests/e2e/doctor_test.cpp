// `corvish doctor` against the stand-in cloud and a throw-away sshd: every step ok when the
// path works, and for each way it breaks, the step that fails, its hint and status 1.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tests/e2e/cloud.h"
#include "tests/e2e/texts.h"
#include "tests/support/programs.h"

namespace corvish::e2e {
namespace {

using namespace std::chrono_literals;

// The steps in the order doctor reports them. The JSON test compares by index, and the failure
// test uses this order to find the steps after the failing one.
constexpr const char* kSteps[] = {"arguments",   "credentials", "service route", "service tls",
                                  "clock",       "token",       "instance",      "gateway route",
                                  "gateway tls", "websocket",   "ssh banner"};

std::vector<std::string> DoctorArgv(const Cloud& cloud, const std::vector<std::string>& extra) {
  std::vector<std::string> argv = {
      test::kCorvishBin, "doctor", std::string("--instance-id=") + Cloud::kInstanceId,
      std::string("--region-id=") + Cloud::kRegionId, "--config-file=" + cloud.credential_file()};
  // For example, --instance-id=dsw-nobody in `extra` overrides the dsw-e2e-1 set just above.
  argv.insert(argv.end(), extra.begin(), extra.end());  // later options win
  return argv;
}

test::RunResult Doctor(const Cloud& cloud, const std::vector<std::string>& extra = {},
                       const test::Process::Options& env = {}) {
  // Empty standard input, with a 60-second limit for the whole run.
  return test::RunCommand(DoctorArgv(cloud, extra), "", env, 60s);
}

// The report's line for `step`, or "" when there is none.
std::string LineOf(const std::string& out, const std::string& step) {
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    // Matching on step plus a space keeps "service route" from matching the "service tls" line.
    // The first matching line wins.
    if (line.starts_with(step + " ")) return line;
  }
  return "";
}

// The step's status word as printed: ok, warn or FAIL.
std::string StatusOf(const std::string& out, const std::string& step) {
  std::string line = LineOf(out, step);
  if (line.empty()) return "";
  // The cut is by the step name's length rather than by words, so two-word steps work. For
  // "service tls  ok  verified", the first word after the cut is "ok".
  std::istringstream words(line.substr(step.size()));
  std::string word;
  words >> word;
  return word;
}

TEST(Doctor, EveryStepIsOkWhenThePathWorks) {
  Cloud cloud;
  test::RunResult r = Doctor(cloud, {}, cloud.Env());
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  for (const char* step : kSteps) EXPECT_EQ(StatusOf(r.out, step), "ok") << step << "\n" << r.out;
  EXPECT_NE(LineOf(r.out, "ssh banner").find("SSH-2.0-"), std::string::npos) << r.out;
  EXPECT_NE(LineOf(r.out, "service tls").find("verified"), std::string::npos) << r.out;
  // The masked id keeps the first four and last four characters of AKIDe2eTestKey and hides the
  // middle.
  EXPECT_NE(LineOf(r.out, "credentials").find("AKID****tKey"), std::string::npos) << r.out;

  test::RunResult j = Doctor(cloud, {"--json"}, cloud.Env());
  EXPECT_EQ(j.exit_code, 0) << j.out << j.err;
  // With exceptions off, bad JSON parses to a discarded value that is not an object. The ASSERT
  // then reports the raw output instead of the parser throwing.
  auto doc = nlohmann::json::parse(j.out, nullptr, false);
  ASSERT_TRUE(doc.is_object()) << j.out;
  EXPECT_EQ(doc["ok"], true);
  // The steps array must list every step in kSteps order, each with a numeric duration.
  ASSERT_EQ(doc["steps"].size(), std::size(kSteps)) << j.out;
  for (size_t i = 0; i < std::size(kSteps); ++i) {
    EXPECT_EQ(doc["steps"][i]["step"], kSteps[i]);
    EXPECT_EQ(doc["steps"][i]["status"], "ok") << doc["steps"][i].dump();
    EXPECT_TRUE(doc["steps"][i]["ms"].is_number());
  }
}

// `doctor HOST` takes instance, region and credential file from the stanza add wrote and
// says which; without a region from anywhere else, the credential file's is used; an option
// given beside HOST wins.
TEST(Doctor, TakesTheHostsStanzaOrTheCredentialFilesRegion) {
  Cloud cloud;
  const std::string ssh_config = cloud.dir() / "ssh_config";
  const std::string kHost = Cloud::kInstanceId;
  const std::string used = "host " + kHost + ": the stanza at " + ssh_config + ":2\n";
  auto run = [&](std::vector<std::string> args) {
    // Each run is doctor plus `args` only, with none of DoctorArgv's defaults, so instance, region
    // and credential file must come from HOST or the given options.
    args.insert(args.begin(), {test::kCorvishBin, "doctor"});
    return test::RunCommand(args, "", cloud.Env(), 60s);
  };

  test::RunResult r = run({kHost, "--ssh-config=" + ssh_config});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  // In text mode, the line naming the stanza opens standard output. In JSON mode it must move to
  // stderr, so that stdout parses as a single document.
  EXPECT_TRUE(r.out.starts_with(used)) << r.out;
  for (const char* step : kSteps) EXPECT_EQ(StatusOf(r.out, step), "ok") << step << "\n" << r.out;
  EXPECT_NE(LineOf(r.out, "arguments").find("instance " + kHost + " in region xx-test-1"),
            std::string::npos)
      << r.out;
  EXPECT_NE(LineOf(r.out, "credentials").find(cloud.credential_file()), std::string::npos) << r.out;

  // The document stays alone on standard output.
  test::RunResult j = run({kHost, "--ssh-config=" + ssh_config, "--json"});
  EXPECT_EQ(j.exit_code, 0) << j.out << j.err;
  auto doc = nlohmann::json::parse(j.out, nullptr, false);
  ASSERT_TRUE(doc.is_object()) << j.out;
  EXPECT_EQ(doc["region_id"], "xx-test-1");
  EXPECT_EQ(j.err, used);

  // No HOST and no --region-id here, so the region can only come from the credential file.
  r = run({"--instance-id=" + kHost, "--config-file=" + cloud.credential_file()});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(LineOf(r.out, "arguments").find("in region xx-test-1"), std::string::npos) << r.out;

  // An --instance-id given beside HOST replaces the stanza's instance but keeps its region. The
  // lookup of dsw-nobody then fails, giving status 1.
  r = run({kHost, "--ssh-config=" + ssh_config, "--instance-id=dsw-nobody"});
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_NE(LineOf(r.out, "arguments").find("instance dsw-nobody in region xx-test-1"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Instance dsw-nobody is not found."), std::string::npos) << r.out;
}

// A proxy that wants credentials the environment does not give: tinyproxy with Basic.
class RefusingProxy {
 public:
  RefusingProxy() : port_(test::FreePort()) {
    // BasicAuth requires credentials that the proxy URL handed to the environment does not carry,
    // so a CONNECT through this proxy should get 407, as the proxy-refusing case expects.
    test::WriteFile(dir_ / "tinyproxy.conf",
                    "Port " + std::to_string(port_) +
                        "\nListen 127.0.0.1\nTimeout 60\nBasicAuth user secret\n"
                        "Allow 127.0.0.1\nLogLevel Info\n");
    process_ = std::make_unique<test::Process>(
        std::vector<std::string>{"/usr/bin/tinyproxy", "-d", "-c", dir_ / "tinyproxy.conf"},
        test::Process::Options{.log_path = dir_ / "tinyproxy.log"});
    // Construction fails with an exception unless the port accepts connections. process_ is
    // declared last, so it is destroyed before dir_ is removed.
    if (!test::WaitForPort(port_)) throw std::runtime_error("tinyproxy did not start");
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  test::TempDir dir_;
  int port_;
  std::unique_ptr<test::Process> process_;
};

struct Failure {
  const char* name;
  CloudOptions cloud;
  std::vector<std::string> args;
  bool refusing_proxy;  // start one; `env` gets its URL
  // Applied to the Options from Cloud::Env() after they are built. The second argument is the
  // proxy URL, or empty when no proxy was started.
  std::function<void(test::Process::Options&, const std::string& proxy)> env;  // changes
  const char* step;   // the step that fails, the last one shown
  const char* found;  // in its line
  const char* hint;   // in the hint below it
};

// Each case must fail at `step` and show no later step. The hint is checked in both text and JSON
// output.
const Failure kFailures[] = {
    {"bad region",
     {},
     {"--region-id=xx/../evil"},
     false,
     {},
     "arguments",
     "not a host label",
     "letters, digits"},
    {"no credential file",
     {},
     {"--config-file=/nonexistent/corvishconfig"},
     false,
     {},
     "credentials",
     "No such file",
     "corvish config"},
    {"proxy refusing CONNECT",
     {},
     {},
     true,
     [](test::Process::Options& o, const std::string& proxy) { o.env["HTTPS_PROXY"] = proxy; },
     "service route",
     "407",
     "credentials"},
    {"untrusted CA",
     {},
     {},
     false,
     [](test::Process::Options& o, const std::string&) {
       o.env.erase("SSL_CERT_FILE");
       o.unset_env.push_back("SSL_CERT_FILE");
     },
     "service tls",
     "not trusted",
     "SSL_CERT_FILE"},
    {"skewed clock", {.clock_skew = 3600}, {}, false, {}, "token", "InvalidTimeStamp", "clock"},
    {"wrong secret",
     {.stored_secret = "not-the-secret"},
     {},
     false,
     {},
     "token",
     "SignatureDoesNotMatch",
     "AccessKeySecret"},
    {"unknown instance",
     {},
     {"--instance-id=dsw-nobody"},
     false,
     {},
     "token",
     "InstanceNotFound",
     "instance id and the region"},
    {"gateway refusal",
     {.scenario = "reject-handshake"},
     {},
     false,
     {},
     "websocket",
     "403",
     "refused the access token"},
    {"silent service",
     {.scenario = "silent-api"},
     {"--timeout=2s"},
     false,
     {},
     "token",
     "timed out",
     "did not answer within 2000ms"},
    {"silent instance",
     {.silent_target = true},
     {"--timeout=2s"},
     false,
     {},
     "ssh banner",
     "no bytes from the instance",
     "sshd"},
};

class DoctorFailures : public ::testing::TestWithParam<Failure> {};

TEST_P(DoctorFailures, StopAtTheirStepWithItsHint) {
  const Failure& c = GetParam();
  Cloud cloud(c.cloud);
  std::unique_ptr<RefusingProxy> proxy;
  test::Process::Options env = cloud.Env();
  if (c.refusing_proxy) proxy = std::make_unique<RefusingProxy>();
  if (c.env) c.env(env, proxy ? proxy->url() : "");

  test::RunResult r = Doctor(cloud, c.args, env);
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_EQ(StatusOf(r.out, c.step), "FAIL") << r.out;
  EXPECT_NE(LineOf(r.out, c.step).find(c.found), std::string::npos) << r.out;
  // The text from the failing line onward must include a "-> " hint line containing the case's
  // hint.
  std::string after = r.out.substr(r.out.find(LineOf(r.out, c.step)));
  EXPECT_NE(after.find("-> "), std::string::npos) << r.out;
  EXPECT_NE(after.find(c.hint), std::string::npos) << r.out;
  // `later` turns true only after the failing step itself has been checked, so the loop checks
  // strictly later steps. Each of those must be absent, since doctor stops at the first failure.
  bool later = false;
  for (const char* step : kSteps) {
    if (later) {
      EXPECT_EQ(LineOf(r.out, step), "") << "ran past the failure: " << step;
    }
    later = later || c.step == std::string(step);
  }

  test::RunResult j = Doctor(
      cloud,
      [&] {
        auto args = c.args;
        args.push_back("--json");
        return args;
      }(),
      env);
  EXPECT_EQ(j.exit_code, 1);
  auto doc = nlohmann::json::parse(j.out, nullptr, false);
  ASSERT_TRUE(doc.is_object()) << j.out;
  EXPECT_EQ(doc["ok"], false);
  // This guards back(), which must not be called on an empty array. JSON status words are
  // lowercase ("fail"), unlike the text report's "FAIL".
  ASSERT_FALSE(doc["steps"].empty());
  const auto& last = doc["steps"].back();
  EXPECT_EQ(last["step"], c.step);
  EXPECT_EQ(last["status"], "fail");
  EXPECT_NE(last["hint"].get<std::string>().find(c.hint), std::string::npos) << last.dump();
}

INSTANTIATE_TEST_SUITE_P(Cases, DoctorFailures, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return CaseName(info.param.name); });

TEST(Doctor, ASkewedClockWarnsBeforeTheRefusal) {
  // A service clock 3600 s behind appears as the local clock "1h0m0s ahead of" it. Only the clock
  // step is checked, and it must be a warning, not a failure.
  Cloud cloud({.clock_skew = -3600});
  test::RunResult r = Doctor(cloud, {}, cloud.Env());
  EXPECT_EQ(StatusOf(r.out, "clock"), "warn") << r.out;
  EXPECT_NE(LineOf(r.out, "clock").find("1h0m0s ahead of"), std::string::npos) << r.out;
  EXPECT_NE(LineOf(r.out, "clock").find("will be refused"), std::string::npos) << r.out;
}

TEST(Doctor, NoRequestLeavesBeforeTheArgumentsPass) {
  Cloud cloud;
  test::RunResult r = Doctor(cloud, {"--region-id=a b"}, cloud.Env());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(cloud.standin_log().find("api "), std::string::npos) << cloud.standin_log();
}

// Text from outside is escaped once, and every control in it: a service message quoting JSON
// and a CSI (C1) control, an instance id with one.
TEST(Doctor, EscapesOutsideTextOnce) {
  Cloud cloud({.scenario = "echo-403"});
  test::RunResult r = Doctor(cloud, {}, cloud.Env());
  EXPECT_EQ(StatusOf(r.out, "token"), "FAIL") << r.out;
  const std::string line = LineOf(r.out, "token");
  EXPECT_NE(line.find(R"("Denied\u009b2J: the request carried {")"), std::string::npos) << r.out;
  EXPECT_EQ(line.find(R"(\\)"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("\xc2\x9b"), std::string::npos) << r.out;

  test::RunResult j = Doctor(cloud, {"--json"}, cloud.Env());
  EXPECT_EQ(j.out.find("\xc2\x9b"), std::string::npos) << j.out;
  auto doc = nlohmann::json::parse(j.out, nullptr, false);
  ASSERT_TRUE(doc.is_object()) << j.out;
  // The literal is split so that "2J" is not read as more hex digits of the \x escape. In JSON,
  // the parsed value holds the raw character, so it too was escaped only once, by the JSON layer.
  EXPECT_NE(doc["steps"].back()["found"].get<std::string>().find("\"Denied\xc2\x9b"
                                                                 "2J: the request carried {\""),
            std::string::npos)
      << j.out;

  const std::string id =
      "dsw-\xc2\x9b"
      "2J";
  test::RunResult bad = Doctor(cloud, {"--instance-id=" + id, "--json"}, cloud.Env());
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_EQ(bad.out.find("\xc2\x9b"), std::string::npos) << bad.out;
  auto bad_doc = nlohmann::json::parse(bad.out, nullptr, false);
  ASSERT_TRUE(bad_doc.is_object()) << bad.out;
  // The raw id round-trips through JSON unchanged. The arguments step refuses it as not a plain
  // name, quoting it in its found text.
  EXPECT_EQ(bad_doc["instance_id"], id);
  EXPECT_EQ(bad_doc["steps"].back()["found"], "instance id \"" + id + "\" is not a plain name");
}

// Secrets never show, in either form, in a run that passes with a warning or one that fails.
TEST(Doctor, ShowsNoSecretAndWarnsOfAReadableCredentialFile) {
  constexpr const char* kSecurityToken = "sts-doctor-41c9e0";
  constexpr const char* kIToken = "itok-doctor-7d2f11";
  Cloud cloud({.security_token = kSecurityToken, .token = kIToken});
  // Mode 0644 leaves the credential file readable by others, which must turn the credentials step
  // into a warning that suggests chmod 600.
  ASSERT_EQ(chmod(cloud.credential_file().c_str(), 0644), 0);
  test::Process::Options env = cloud.Env();
  env.env["DEBUG"] = "zud,credential";

  // Four runs: passing in text and in JSON, and failing on an unknown instance in text and in
  // JSON. The access key secret, the security token and the i_token must not appear in any run's
  // stdout or stderr. The access key id is checked on stdout, where only its masked form may
  // appear.
  std::vector<test::RunResult> runs = {Doctor(cloud, {}, env), Doctor(cloud, {"--json"}, env),
                                       Doctor(cloud, {"--instance-id=dsw-nobody"}, env),
                                       Doctor(cloud, {"--instance-id=dsw-nobody", "--json"}, env)};
  EXPECT_EQ(runs[0].exit_code, 0) << runs[0].out << runs[0].err;
  EXPECT_EQ(StatusOf(runs[0].out, "credentials"), "warn") << runs[0].out;
  EXPECT_NE(runs[0].out.find("chmod 600"), std::string::npos) << runs[0].out;
  for (const test::RunResult& r : runs) {
    for (const char* secret : {Cloud::kAccessKeySecret, kSecurityToken, kIToken}) {
      EXPECT_EQ((r.out + r.err).find(secret), std::string::npos) << secret << " shows in:\n"
                                                                 << r.out << r.err;
    }
    EXPECT_EQ(r.out.find(Cloud::kAccessKeyId), std::string::npos) << "unmasked:\n" << r.out;
  }
}

}  // namespace
}  // namespace corvish::e2e
