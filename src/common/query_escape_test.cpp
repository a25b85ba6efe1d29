/*
 * Checks QueryEscape against all 256 single bytes, an embedded NUL and multi-byte input. It also
 * checks EncodeQuery's key order, escaping and unset values.
 */
#include "common/query_escape.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace corvish::text {
namespace {

TEST(QueryEscape, EveryByteHasExactlyOneForm) {
  const std::string_view unreserved =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.~";
  for (int b = 0; b < 256; ++b) {
    char c = static_cast<char>(b);
    std::string want = unreserved.find(c) != std::string_view::npos ? std::string(1, c)
                       : c == ' '                                   ? "+"
                                                                    : fmt::format("%{:02X}", b);
    EXPECT_EQ(QueryEscape(std::string_view(&c, 1)), want) << b;
  }
  // The explicit length keeps the NUL, which a plain literal would cut off.
  EXPECT_EQ(QueryEscape(std::string_view("a\0b c", 5)), "a%00b+c");
  EXPECT_EQ(QueryEscape("+*/%&="), "%2B%2A%2F%25%26%3D");
  EXPECT_EQ(QueryEscape("\xC3\xA9"), "%C3%A9");
}

TEST(EncodeQuery, JoinsEscapedPairsInKeyOrder) {
  // Byte order puts "B" before "a&" before "b". The unset value is written as empty.
  EXPECT_EQ(EncodeQuery(std::map<std::string, std::optional<std::string>>{
                {"b", "x y"}, {"a&", std::nullopt}, {"B", ""}}),
            "B=&a%26=&b=x+y");
  // The empty key sorts first.
  EXPECT_EQ(EncodeQuery(std::map<std::string, std::string>{{"k", "="}, {"", "v"}}), "=v&k=%3D");
  EXPECT_EQ(EncodeQuery(std::map<std::string, std::string>{}), "");
}

}  // namespace
}  // namespace corvish::text
