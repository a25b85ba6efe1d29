/*
 * Tests how channels are chosen from DEBUG, that closed channels print nothing, and that
 * registered secrets are masked on output, with both hooks replaced by the fixture.
 */
#include "runtime/debug.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/redact.h"

namespace corvish::runtime::debug {
namespace {

class DebugTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetPrintHook([this](const std::string& line) { lines.push_back(line); });
  }
  void TearDown() override {
    SetPrintHook([](const std::string& line) { std::printf("%s\n", line.c_str()); });
    // Leaves DEBUG unset for whatever runs next, rather than restoring the environment lookup.
    SetGetEnvHook([](const std::string&) { return std::optional<std::string>(); });
  }
  void Env(std::optional<std::string> v) {
    // Answers only for DEBUG; any other name reads as unset.
    SetGetEnvHook([v](const std::string& name) { return name == "DEBUG" ? v : std::nullopt; });
  }
  std::vector<std::string> lines;
};

// The cases show exact, case-sensitive matching: "ZUD" and "zud " match nothing, an empty piece is
// skipped, and an unset or empty DEBUG opens no channel.
TEST_F(DebugTest, ChannelsByExactPiece) {
  struct Case {
    std::optional<std::string> env;
    bool zud, credential;
  } cases[] = {
      {std::nullopt, false, false}, {"zud,credential", true, true},
      {"zud", true, false},         {"credential", false, true},
      {"ZUD", false, false},        {"zud ", false, false},
      {"x,,zud", true, false},      {"", false, false},
  };
  for (const auto& c : cases) {
    Env(c.env);
    EXPECT_EQ(Init("zud").enabled(), c.zud) << c.env.value_or("unset");
    EXPECT_EQ(Init("credential").enabled(), c.credential) << c.env.value_or("unset");
  }
}

TEST_F(DebugTest, OnlyOpenChannelsPrint) {
  Env("credential");
  Channel zud = Init("zud");
  Channel cred = Init("credential");
  // The zud channel is closed, so this line is never formatted or captured.
  zud("> {} {}", "GET", "https://x/");
  cred("refreshed {}", 3);
  EXPECT_EQ(lines, std::vector<std::string>{"refreshed 3"});
}

TEST_F(DebugTest, EchoedSecretsAreHidden) {
  Env("zud");
  redact::Register("itok-debug-52e1a0", redact::Keep::kRecent);
  Init("zud")("< body: {}", R"({"Message":"cookie i_token=itok-debug-52e1a0 refused"})");
  redact::ForgetAllForTest();
  EXPECT_EQ(lines,
            std::vector<std::string>{R"(< body: {"Message":"cookie i_token=****** refused"})"});
}

}  // namespace
}  // namespace corvish::runtime::debug
