#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace corvish::test {
namespace {

TEST(ScopedEnv, PutsBackWhatItFoundAfterRepeatedChanges) {
  ::setenv("CORVISH_SCOPED_SET", "before", 1);
  ::unsetenv("CORVISH_SCOPED_UNSET");
  {
    ScopedEnv env;
    env.Set("CORVISH_SCOPED_SET", "one").Unset("CORVISH_SCOPED_SET").Set("CORVISH_SCOPED_SET", "");
    env.Set("CORVISH_SCOPED_UNSET", "two").Set("CORVISH_SCOPED_UNSET", "three");
    EXPECT_STREQ(std::getenv("CORVISH_SCOPED_SET"), "");
    EXPECT_STREQ(std::getenv("CORVISH_SCOPED_UNSET"), "three");
  }
  EXPECT_STREQ(std::getenv("CORVISH_SCOPED_SET"), "before");
  EXPECT_EQ(std::getenv("CORVISH_SCOPED_UNSET"), nullptr);
  ::unsetenv("CORVISH_SCOPED_SET");
}

}  // namespace
}  // namespace corvish::test
