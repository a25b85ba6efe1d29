/*
 * A table test of CallTimeoutMs. Each case sets or unsets the variable in its own ScopedEnv, then
 * checks either the limit or the exact error text.
 */
#include "orra/call_timeout.h"

#include <gtest/gtest.h>

#include "tests/support/scoped_env.h"

namespace corvish::orra {
namespace {

struct Case {
  std::optional<std::string> setting;
  std::optional<std::int64_t> ms;  // nullopt: no limit
  const char* error;               // "" when the setting is fine
};

TEST(CallTimeout, ReadsTheSetting) {
  const Case kCases[] = {
      {std::nullopt, std::nullopt, ""},
      {"", std::nullopt, ""},
      {"0", std::nullopt, ""},
      {"2s", 2000, ""},
      {"1m30s", 90000, ""},
      {"1500us", 2, ""},  // rounded up: never a limit below the one asked for
      {"1ns", 1, ""},
      {"soon", std::nullopt, "CORVISH_API_TIMEOUT: invalid duration \"soon\""},
      {"30", std::nullopt, "CORVISH_API_TIMEOUT: invalid duration \"30\""},
      {"-1s", std::nullopt, "CORVISH_API_TIMEOUT: invalid duration \"-1s\""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.setting.value_or("(unset)"));
    // A ScopedEnv per case restores the environment afterwards, so no setting carries over into
    // the next case.
    test::ScopedEnv env;
    env.Set("CORVISH_API_TIMEOUT", c.setting);
    auto got = CallTimeoutMs();
    // An empty error string marks a case that must succeed.
    if (*c.error != '\0') {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Text(), c.error);
    } else {
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(*got, c.ms);
    }
  }
}

}  // namespace
}  // namespace corvish::orra
