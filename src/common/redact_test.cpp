#include "common/redact.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace corvish::redact {
namespace {

class Redact : public ::testing::Test {
 protected:
  void SetUp() override { ForgetAllForTest(); }
  void TearDown() override { ForgetAllForTest(); }
};

TEST_F(Redact, HidesEveryRegisteredValueWhereverItShows) {
  Register("sts-token/AB+cd=");
  Register("i-token-0123456789", Keep::kRecent);
  struct Case {
    std::string in, want;
  } cases[] = {
      {"nothing secret here", "nothing secret here"},
      {"", ""},
      {"x-hvn-security-token: sts-token/AB+cd=", "x-hvn-security-token: ******"},
      {"Cookie: i_token=i-token-0123456789; a=b", "Cookie: i_token=******; a=b"},
      // Twice in one text, at its very ends.
      {"sts-token/AB+cd= and sts-token/AB+cd=", "****** and ******"},
      // Side by side: one mask.
      {"i-token-0123456789sts-token/AB+cd=!", "******!"},
      // Quoted back as a query parameter, or by a JSON encoder that escapes slashes.
      {"SecurityToken=sts-token%2FAB%2Bcd%3D&x=1", "SecurityToken=******&x=1"},
      {R"({"token":"sts-token\/AB+cd="})", R"({"token":"******"})"},
      // A part of a secret is no secret.
      {"sts-token/AB", "sts-token/AB"},
  };
  for (const Case& c : cases) EXPECT_EQ(Apply(c.in), c.want) << c.in;
}

TEST_F(Redact, OverlappingValuesAreHiddenWhole) {
  Register("abcdefgh12");
  Register("12345678zz");
  EXPECT_EQ(Apply("<abcdefgh12345678zz>"), "<******>");
  // One value inside another.
  Register("cdefgh12");
  EXPECT_EQ(Apply("abcdefgh12"), "******");
  EXPECT_EQ(Apply("xcdefgh12x"), "x******x");
}

TEST_F(Redact, ShortValuesAreNotRegistered) {
  Register("pass");
  Register(std::string(kMinSecretSize - 1, 'p'));
  EXPECT_EQ(Apply("password ppppppp"), "password ppppppp");
  Register(std::string(kMinSecretSize, 'p'));
  EXPECT_EQ(Apply("pppppppp"), "******");
}

TEST_F(Redact, OnlyTheLatestShortLivedValuesAreKept) {
  Register("access-key-secret-1");
  auto token = [](std::size_t i) { return "tunnel-token-" + std::to_string(i); };
  for (std::size_t i = 0; i <= kRecentKept; ++i) Register(token(i), Keep::kRecent);
  EXPECT_EQ(Apply(token(0)), token(0)) << "the oldest token was forgotten";
  EXPECT_EQ(Apply(token(1)), "******");
  EXPECT_EQ(Apply(token(kRecentKept)), "******");
  // The lasting values stay however many tokens came after them.
  EXPECT_EQ(Apply("access-key-secret-1"), "******");
  // A value registered again counts as new.
  Register(token(1), Keep::kRecent);
  Register(token(kRecentKept + 1), Keep::kRecent);
  EXPECT_EQ(Apply(token(1)), "******");
  EXPECT_EQ(Apply(token(2)), token(2));
}

TEST_F(Redact, RegisteringWhileOthersApplyIsSafe) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) {
        std::string value = "secret-" + std::to_string(t) + "-" + std::to_string(i);
        Register(value);
        EXPECT_EQ(Apply("[" + value + "]"), "[******]");
      }
    });
  }
  for (auto& th : threads) th.join();
}

}  // namespace
}  // namespace corvish::redact
