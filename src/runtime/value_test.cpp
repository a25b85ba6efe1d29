/*
 * Checks the dynamic Value type: its default text form for each kind, which constructor gives
 * which kind, the byte order of Map keys, and accessors that return null or an empty optional when
 * the kind does not match.
 */
#include "runtime/value.h"

#include <gtest/gtest.h>

#include "runtime/stream.h"
#include "runtime/test_models.h"

namespace corvish::runtime {
namespace {

// Maps print as JSON with sorted keys, so {"b":1,"a":"x"} comes out with "a" first. A nil Value
// and an empty ModelRef both print "<nil>", and a JsonNumber keeps its literal "1.50" unchanged.
TEST(ValueTest, DefaultTextForm) {
  struct Case {
    Value v;
    std::string want;
  } cases[] = {
      {Value(), "<nil>"},
      {Value("abc"), "abc"},
      {Value(std::string()), ""},
      {Value(-42), "-42"},
      {Value(std::int64_t{9223372036854775807}), "9223372036854775807"},
      {Value(true), "true"},
      {Value(false), "false"},
      {Value(JsonNumber{"1.50"}), "1.50"},
      {Value(1.5), "1.5"},
      {Value(List{1, "a"}), "[1,\"a\"]"},
      {Value(Map{{"b", 1}, {"a", "x"}}), "{\"a\":\"x\",\"b\":1}"},
      {Value(ModelRef()), "<nil>"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.v.ToText(), c.want);
}

TEST(ValueTest, ConstructorsPickTheRightKind) {
  EXPECT_TRUE(Value(std::int8_t{1}).IsInt());
  EXPECT_TRUE(Value(std::uint32_t{1}).IsInt());
  EXPECT_TRUE(Value("x").IsString());
  EXPECT_TRUE(Value(std::optional<std::string>()).IsAbsent());
  EXPECT_EQ(Value(std::optional<std::string>("x")), Value("x"));
  // The largest uint64 does not fit an int64, so it compares equal to the JsonNumber holding the
  // same literal.
  EXPECT_EQ(Value(std::uint64_t{18446744073709551615u}), Value(JsonNumber{"18446744073709551615"}));
  EXPECT_EQ(Value(0.1f), Value(0.1));
  EXPECT_TRUE(Value(MakeStringStream("x")).IsStream());
  testing::Inner inner;
  inner.SetCode("c");
  Value rec(inner);
  ASSERT_NE(rec.AsModel(), nullptr);
  EXPECT_EQ(rec.ToText(), "{\"Code\":\"c\"}");
  Value headers(StringMap{{"a", "1"}, {"b", std::nullopt}});
  EXPECT_EQ(headers, Value(Map{{"a", "1"}, {"b", Value()}}));
}

// Uppercase "B" (0x42) sorts before "a" (0x61), and keys starting with a byte above 0x7F sort
// after every ASCII key.
TEST(ValueTest, MapIsSortedByBytes) {
  Map m{{"b", 1}, {"a", 2}, {"B", 3}, {"\xc3\xa9", 4}, {"aa", 5}};
  std::string order;
  for (const auto& [k, v] : m) order += k + ",";
  EXPECT_EQ(order, "B,a,aa,b,\xc3\xa9,");
}

TEST(ValueTest, FindAndAccessors) {
  Value m(Map{{"a", 1}});
  ASSERT_NE(m.Find("a"), nullptr);
  EXPECT_EQ(m.Find("a")->AsInt(), 1);
  EXPECT_EQ(m.Find("b"), nullptr);
  EXPECT_EQ(Value("x").Find("a"), nullptr);
  EXPECT_EQ(Value("x").AsInt(), std::nullopt);
  EXPECT_EQ(Value(true).AsBool(), true);
}

}  // namespace
}  // namespace corvish::runtime
