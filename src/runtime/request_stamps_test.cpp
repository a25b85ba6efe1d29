/*
 * Tests the request stamps: HTTP date text for fixed instants and for the current time, the shape
 * and uniqueness of generated nonces, and how a caller's user agent is added to the default one.
 */
#include "runtime/request_stamps.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace corvish::runtime {
namespace {

TEST(RequestStampsTest, HttpDate) {
  using namespace std::chrono;
  EXPECT_EQ(FormatHttpDate(sys_seconds(seconds(784111777))), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(FormatHttpDate(sys_seconds(seconds(0))), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_TRUE(std::regex_match(
      GetDateUTCString(),
      std::regex(R"([A-Z][a-z]{2}, \d{2} [A-Z][a-z]{2} \d{4} \d{2}:\d{2}:\d{2} GMT)")));
}

TEST(RequestStampsTest, NonceShape) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    auto n = GetNonce();
    ASSERT_TRUE(n);
    EXPECT_TRUE(std::regex_match(*n, std::regex("[0-9a-f]{32}"))) << *n;
    // Every nonce must have '2' at index 12 and one of 8, 9, a or b at index 16, and all fifty
    // draws must differ.
    EXPECT_EQ((*n)[12], '2') << *n;
    EXPECT_NE(std::string("89ab").find((*n)[16]), std::string::npos) << *n;
    seen.insert(*n);
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST(RequestStampsTest, UserAgent) {
  const std::string& ua = DefaultUserAgent();
  EXPECT_TRUE(std::regex_match(
      ua,
      std::regex(R"(VeltoraCloud \([a-z]+; [a-z0-9]+\) [A-Za-z+]+/[0-9.]+ Core/0\.01 ZudDSL/1)")))
      << ua;
  EXPECT_EQ(GetUserAgent(std::nullopt), ua);
  // An empty suffix counts as none; any other suffix follows the default after one space.
  EXPECT_EQ(GetUserAgent(""), ua);
  EXPECT_EQ(GetUserAgent("corvish/1.1.2"), ua + " corvish/1.1.2");
}

}  // namespace
}  // namespace corvish::runtime
