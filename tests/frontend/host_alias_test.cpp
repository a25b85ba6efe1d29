// `doctor HOST` and `forward HOST` read the stanza `add` wrote for HOST; `remove HOST` takes
// HOST as the instance id. Everything here ends before the network: at a failing step of
// doctor's, or at an error.
#include <gtest/gtest.h>

#include "tests/frontend/corvish_runner.h"

namespace corvish::frontend_test {
namespace {

using test::WriteFile;

bool StartsWith(const std::string& s, const std::string& start) { return s.starts_with(start); }

// The report's line for `step` ("" when none).
std::string LineOf(const std::string& out, const std::string& step) {
  for (size_t at = 0; at < out.size();) {
    size_t nl = out.find('\n', at);
    std::string line = out.substr(at, nl - at);
    if (line.starts_with(step + " ")) return line;
    at = nl == std::string::npos ? out.size() : nl + 1;
  }
  return "";
}

TEST(HostAlias, DoctorTakesTheStanzaAndOptionsWin) {
  Home home;
  const std::string cfg = home / ".ssh/config";
  WriteFile(cfg, "Host gw\n    User me\n" + Stanza("i1", "r1", "/c", home / "keys"));
  const std::string used = "host i1: the stanza at " + cfg + ":4\n";

  auto r = home.Run({"doctor", "i1"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(StartsWith(r.out, used)) << r.out;
  EXPECT_NE(LineOf(r.out, "arguments").find("ok    instance i1 in region r1"), std::string::npos)
      << r.out;
  // The stanza's credential file, which does not exist: the report stops there.
  EXPECT_NE(LineOf(r.out, "credentials").find("FAIL  " + home / "keys"), std::string::npos)
      << r.out;
  EXPECT_EQ(LineOf(r.out, "service route"), "") << r.out;

  r = home.Run({"doctor", "i1", "-r", "r7", "-c", home / "other"});
  EXPECT_NE(LineOf(r.out, "arguments").find("instance i1 in region r7"), std::string::npos)
      << r.out;
  EXPECT_NE(LineOf(r.out, "credentials").find(home / "other"), std::string::npos) << r.out;
}

// Without --region-id (and without a HOST), the credential file's region, as add takes it.
TEST(HostAlias, DoctorTakesTheRegionFromTheCredentialFile) {
  Home home;
  WriteFile(home / ".corvishconfig", "regionid = \"r9\"\n", 0600);
  auto r = home.Run({"doctor", "-i", "i1"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(LineOf(r.out, "arguments").find("ok    instance i1 in region r9"), std::string::npos)
      << r.out;
  EXPECT_NE(LineOf(r.out, "credentials").find("AccessKeyId missing"), std::string::npos) << r.out;

  r = home.Run({"doctor", "-i", "i1", "-c", home / "none"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(LineOf(r.out, "arguments").find("FAIL  no region"), std::string::npos) << r.out;
}

TEST(HostAlias, AHostWithoutAStanzaOrWithAHostileOneIsRefused) {
  Home home;
  const std::string cfg = home / ".ssh/config";
  const std::string bad = home / "bad_config";
  WriteFile(bad,
            "Host evil\n    ProxyCommand /c connect --region-id=x/../y --instance-id=i1 "
            "--config-file=/k\n"
            "Host star\n    ProxyCommand /c connect --region-id=r1 --instance-id=* "
            "--config-file=/k\n"
            "Host dash\n    ProxyCommand -c connect --region-id=r1 --instance-id=i1 "
            "--config-file=/k\n");
  const std::string missing = "no host i1 was added by corvish: " + cfg + " does not exist";
  const std::string kListHint = " (\"corvish list\" shows the hosts it added)";
  const std::string absent = "no host other was added by corvish in " + cfg + kListHint;
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"i1"}, missing},
      {{"other"}, absent},
      // A region or instance id that is no plain name makes no stanza of corvish's, whatever
      // the options say; a client path that add would refuse is refused when read back.
      {{"evil", "-s", bad, "-r", "r1"}, "no host evil was added by corvish in " + bad + kListHint},
      {{"star", "-s", bad}, "no host star was added by corvish in " + bad + kListHint},
      {{"dash", "-s", bad},
       "the stanza for dash at " + bad + ":5: proxy client path \"-c\" may not start with \"-\""},
  };
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1) WriteFile(cfg, Stanza("i2", "r1", "/c", "/k"));
    for (const auto& c : cases) {
      if (c.message == (pass == 0 ? absent : missing)) continue;
      std::string line;
      for (const auto& a : c.args) line += " " + a;
      std::vector<std::string> args = {"doctor"};
      args.insert(args.end(), c.args.begin(), c.args.end());
      auto r = home.Run(args);
      EXPECT_EQ(r.exit_code, 1) << "doctor" << line;
      EXPECT_EQ(r.out, "") << "doctor" << line;
      EXPECT_EQ(r.err, "Error: " + c.message + "\n") << "doctor" << line;

      args[0] = "forward";
      r = home.Run(args);
      EXPECT_EQ(r.exit_code, 1) << "forward" << line;
      EXPECT_EQ(r.out, "") << "forward" << line;
      EXPECT_NE(r.err.find("level=fatal msg=\"" + c.message.substr(0, 20)), std::string::npos)
          << r.err;
    }
  }
}

TEST(HostAlias, OneHostAtMostAndAnInstanceOrHostNeeded) {
  Home home;
  for (const char* command : {"doctor", "forward", "remove"}) {
    auto r = home.Run({command, "a", "b"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(
        StartsWith(r.err, "Error: accepts at most 1 arg(s), received 2\nUsage:\n  corvish " +
                              std::string(command) + " [flags] [HOST]\n"))
        << r.err;
    r = home.Run({command});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(StartsWith(r.err, "Error: required flag(s) \"instance-id\" not set\n")) << r.err;
  }
}

}  // namespace
}  // namespace corvish::frontend_test
