/*
 * Checks PosixShellWord and WindowsConsoleWord together on one table of words, so both forms are
 * tested on every system, whichever one SuggestedWord picks there.
 */
#include "app/suggested_word.h"

#include <gtest/gtest.h>

namespace corvish::app {
namespace {

// Each word as the user's console must read it back.
TEST(SuggestedWord, EachConsoleReadsTheWordBack) {
  // Each row holds the word, its POSIX form and its Windows form. For example, a trailing
  // backslash is doubled before the closing double quote, and a word holding $ or ` gets
  // PowerShell's single quotes.
  struct Case {
    std::string word, posix, windows;
  } cases[] = {
      {"orra-example2121", "orra-example2121", "orra-example2121"},
      {"/home/u/corvish", "/home/u/corvish", "/home/u/corvish"},
      {"", "''", "\"\""},
      {"/home/u/my tools/corvish", "'/home/u/my tools/corvish'", "\"/home/u/my tools/corvish\""},
      {"Z:\\corvish\\corvish", "'Z:\\corvish\\corvish'", "\"Z:\\corvish\\corvish\""},
      {"C:\\Program Files\\corvish\\", "'C:\\Program Files\\corvish\\'",
       "\"C:\\Program Files\\corvish\\\\\""},
      {"/o'brien/x", "'/o'\\''brien/x'", "\"/o'brien/x\""},
      {"C:\\a&b|c", "'C:\\a&b|c'", "\"C:\\a&b|c\""},
      // PowerShell runs $(...) and reads ` inside double quotes.
      {"C:\\$(calc)\\x", "'C:\\$(calc)\\x'", "'C:\\$(calc)\\x'"},
      {"C:\\it's `here`", "'C:\\it'\\''s `here`'", "'C:\\it''s `here`'"},
  };
  for (const auto& c : cases) {
    // The word itself is printed with each failure, to show which row broke.
    EXPECT_EQ(PosixShellWord(c.word), c.posix) << c.word;
    EXPECT_EQ(WindowsConsoleWord(c.word), c.windows) << c.word;
  }
}

}  // namespace
}  // namespace corvish::app
