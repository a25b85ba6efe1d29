/*
 * Checks the lexical path helpers, with expected results written in '/' form and converted to the
 * native separator.
 */
#include "local/path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace corvish::local {
namespace {

// The expected paths are written with '/'; the system's own separator joins them.
std::string Native(std::string path) {
  // On Windows "/a/c" is compared as "\a\c"; "." and ".." have no separator and stay as they are.
  std::replace(path.begin(), path.end(), '/', PathSeparator());
  return path;
}

// A ".." above the root is dropped ("/../a" gives "/a"), while one at the start of a relative path
// is kept ("a/../.." gives "..").
TEST(Path, CleanIsLexical) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "."},
      {"/", "/"},
      {"a//b", "a/b"},
      {"a/./b/", "a/b"},
      {"/a/b/../c", "/a/c"},
      {"/../a", "/a"},
      {"a/../..", ".."},
      {"../a/..", ".."},
      {"a/..", "."},
      {"/home/u/", "/home/u"},
      {"./x", "x"},
      {"a/b/c/../../d", "a/d"},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanPath(c.in), Native(c.want)) << c.in;
}

TEST(Path, JoinSkipsEmptyParts) {
  // A leading separator on the second part does not make it absolute: the parts are joined and the
  // doubled separator is cleaned.
  EXPECT_EQ(JoinPath("/home/u", "/.ssh/config"), Native("/home/u/.ssh/config"));
  EXPECT_EQ(JoinPath("/home/u/", ""), Native("/home/u"));
  // No Native here: two empty parts give "", not the "." that CleanPath gives.
  EXPECT_EQ(JoinPath("", ""), "");
  EXPECT_EQ(JoinPath("/home/u", "/../x"), Native("/home/x"));
}

TEST(Path, BaseName) {
  EXPECT_EQ(BaseName("/a/b.toml"), "b.toml");
  EXPECT_EQ(BaseName("dir.d/file"), "file");
  EXPECT_EQ(BaseName("plain"), "plain");
  // A trailing separator leaves an empty last element.
  EXPECT_EQ(BaseName("/a/"), "");
}

}  // namespace
}  // namespace corvish::local
