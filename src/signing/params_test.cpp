/*
 * Checks that timestamps are UTC whole seconds and that path parameter encoding escapes "/" so the
 * value stays one segment.
 */
#include "signing/params.h"

#include <gtest/gtest.h>

namespace corvish::signing {
namespace {

using namespace std::chrono;

TEST(Params, TimestampIsUtcWholeSeconds) {
  sys_days day = 2021y / December / 14;
  // The 999 ms is dropped, not rounded up to 09:56:01.
  EXPECT_EQ(FormatTimestamp(day + 9h + 56min + 999ms), "2021-12-14T09:56:00Z");
  EXPECT_EQ(FormatTimestamp(sys_days(1970y / January / 1)), "1970-01-01T00:00:00Z");
  std::string now = GetTimestamp();
  // Text in the form YYYY-MM-DDTHH:MM:SSZ is always 20 characters.
  EXPECT_EQ(now.size(), 20u);
  EXPECT_EQ(now.back(), 'Z');
}

TEST(Params, EncodeParamKeepsOneSegment) {
  EXPECT_EQ(GetEncodeParam("a b/c~*"), "a%20b%2Fc~%2A");
  EXPECT_EQ(GetEncodeParam("dsw-123"), "dsw-123");
  EXPECT_EQ(GetEncodeParam(""), "");
}

}  // namespace
}  // namespace corvish::signing
