/*
 * Checks that a debug list names the channel only as an exact, case-sensitive, comma-separated
 * piece. Blanks are not trimmed, a longer name does not match, and empty pieces between commas are
 * skipped.
 */
#include "credentials/debug_log.h"

#include <gtest/gtest.h>

namespace corvish::credentials {
namespace {

TEST(DebugListHas, ExactCommaSeparatedPieces) {
  struct Case {
    const char* list;
    bool want;
  } cases[] = {
      {"credential", true},     {"zud,credential", true},
      {"credential,zud", true}, {"", false},
      {"zud", false},           {"CREDENTIAL", false},
      {"credential ", false},   {" credential", false},
      {"credentials", false},   {"zud,,credential", true},
  };
  for (const auto& c : cases) EXPECT_EQ(DebugListHas(c.list, "credential"), c.want) << c.list;
}

}  // namespace
}  // namespace corvish::credentials
