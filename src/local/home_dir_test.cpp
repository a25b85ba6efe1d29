/*
 * Checks FindHomeDir's lookup order, HomeDir's caching and TryExpandDir's tilde expansion. HomeEnv
 * sets all four home variables for each case, unsetting any the case leaves out, so the process's
 * own environment does not leak in.
 */
#include "local/home_dir.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "tests/support/scoped_env.h"

namespace corvish::local {
namespace {

constexpr const char* kHomeVars[] = {"HOME", "USERPROFILE", "HOMEDRIVE", "HOMEPATH"};

// The four home variables as `values` gives them, the others unset, for one scope.
class HomeEnv {
 public:
  explicit HomeEnv(const std::map<std::string, std::string>& values) {
    for (const char* name : kHomeVars) {
      auto it = values.find(name);
      env_.Set(name, it == values.end() ? std::nullopt : std::optional<std::string>(it->second));
    }
  }

 private:
  test::ScopedEnv env_;
};

TEST(HomeDir, LookupOrder) {
  struct Case {
    std::map<std::string, std::string> env;
    // Expected failures also check the exact message FindHomeDir returns.
    const char* want;  // nullptr: the lookup fails
  } cases[] = {
      {{{"HOME", "/h"}, {"USERPROFILE", "/p"}}, "/h"},
      {{{"HOME", ""}, {"USERPROFILE", "/p"}}, "/p"},
      {{{"HOMEDRIVE", "C:"}, {"HOMEPATH", "\\Users\\u"}}, "C:\\Users\\u"},
      {{{"USERPROFILE", ""}, {"HOMEDRIVE", "C:"}, {"HOMEPATH", "\\u"}}, "C:\\u"},
      {{{"HOMEDRIVE", "C:"}}, nullptr},
      {{}, nullptr},
  };
  for (const auto& c : cases) {
    HomeEnv env(c.env);
    auto home = FindHomeDir();
    if (c.want == nullptr) {
      ASSERT_FALSE(home);
      EXPECT_EQ(home.error().Text(), "HOMEDRIVE, HOMEPATH, or USERPROFILE are blank");
    } else {
      ASSERT_TRUE(home) << home.error().Text();
      EXPECT_EQ(*home, c.want);
    }
  }
}

// The cache lasts for the whole process, and an earlier test may already have filled it. So the
// test compares with whatever the first call returned, not with "/first".
TEST(HomeDir, FirstSuccessIsKept) {
  std::string first;
  {
    HomeEnv env(std::map<std::string, std::string>{{"HOME", "/first"}});
    first = *HomeDir();
  }
  HomeEnv env(std::map<std::string, std::string>{{"HOME", "/second"}});
  EXPECT_EQ(*HomeDir(), first);
}

TEST(HomeDir, ExpandDir) {
  // Expected values are built on the cached home, whatever it is.
  std::string home = *HomeDir();
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"/etc/x", "/etc/x"},
      {"rel/x", "rel/x"},
      {"a~/x", "a~/x"},
      {"~", home},
      {"~/", home},
      {"~/x", home + "/x"},
      {"~//a/./b/../c", home + "/a/c"},
      {"~/.ssh/config", home + "/.ssh/config"},
      // A backslash after the tilde is a separator on Windows, an ordinary byte here.
      {"~\\x", home + "/\\x"},
  };
  for (const auto& c : cases) {
    auto got = TryExpandDir(c.in);
    ASSERT_TRUE(got) << c.in;
    EXPECT_EQ(*got, c.want) << c.in;
  }
  // A tilde followed by anything but a separator is refused, even by '.'.
  for (const char* named : {"~bob/x", "~bob", "~.x"}) {
    auto got = TryExpandDir(named);
    ASSERT_FALSE(got) << named;
    EXPECT_EQ(got.error().Text(), "cannot expand user-specific home dir");
  }
}

}  // namespace
}  // namespace corvish::local
