/*
 * Covers the JSON reader and writer: number literals and key order across a round trip, malformed
 * and broken-UTF-8 input, the nesting limit in both directions, string escapes, scalar and
 * indented forms, and the number grammar.
 */
#include "runtime/json.h"

#include <gtest/gtest.h>

#include <cmath>

namespace corvish::runtime {
namespace {

// Folds either error into the returned text, so one comparison checks success and failure alike.
std::string RoundTrip(std::string_view text) {
  auto v = ParseJson(text);
  if (!v) return "error: " + v.error().Text();
  auto out = WriteJson(*v);
  return out ? *out : "error: " + out.error().Text();
}

// Integers beyond 64 bits and decimal literals keep their exact text. "-0" keeps its sign, keys
// come out in byte order ("A" before "a"), and anything after the first value is dropped.
TEST(JsonTest, NumberLiteralsAndKeyOrderSurviveARoundTrip) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"1234567890123456789", "1234567890123456789"},              // 19 digits
      {"1234567890123456789012345", "1234567890123456789012345"},  // 25 digits
      {"-1234567890123456789012345", "-1234567890123456789012345"},
      {"18446744073709551615", "18446744073709551615"},
      {"1.50", "1.50"},
      {"1.0e+10", "1.0e+10"},
      {"-0.000", "-0.000"},
      {"-0", "-0"},
      {"0", "0"},
      {"[-0,0, -0 ,-10]", "[-0,0,-0,-10]"},
      {"{\"a\":-0}", "{\"a\":-0}"},
      {"{\"b\":1,\"a\":[true,false,null],\"A\":{}}", "{\"A\":{},\"a\":[true,false,null],\"b\":1}"},
      {" [ 1 , 2.50 ] ", "[1,2.50]"},
      {"\"x\"", "\"x\""},
      {"{\"a\":1} trailing {garbage", "{\"a\":1}"},  // only the first value counts
      {"12 13", "12"},
  };
  for (const auto& c : cases) EXPECT_EQ(RoundTrip(c.in), c.want) << c.in;
}

TEST(JsonTest, NumbersAreReadAsLiterals) {
  auto v = ParseJson("{\"n\":12,\"f\":1.50}");
  ASSERT_TRUE(v);
  EXPECT_EQ(*v->Find("n"), Value(JsonNumber{"12"}));
  EXPECT_EQ(*v->Find("f"), Value(JsonNumber{"1.50"}));
}

TEST(JsonTest, MalformedInputIsAnError) {
  // Empty text, unfinished values, single-quoted keys and truncated literals are all refused with
  // a non-empty message.
  for (std::string_view bad : {"", "{", "[1,", "{\"a\"}", "tru", "\"abc", "{'a':1}", "nul"}) {
    auto v = ParseJson(bad);
    EXPECT_FALSE(v) << bad;
    if (!v) {
      EXPECT_FALSE(v.error().Text().empty());
    }
  }
}

TEST(JsonTest, BrokenUtf8IsReadAsReplacementCharacters) {
  // Bad bytes are replaced before parsing, both inside a value and inside a key.
  auto v = ParseJson("{\"a\":\"x\xffy\",\"\xc0\":1}");
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, Value(Map{{"a", "x\xef\xbf\xbdy"}, {"\xef\xbf\xbd", JsonNumber{"1"}}}));
  auto lead = ParseJson("\xff[1]");
  EXPECT_FALSE(lead);  // outside a string it is still a syntax error
}

TEST(JsonTest, DeepNestingIsRefusedNotOverflowed) {
  std::string deep(100000, '[');
  auto v = ParseJson(deep + std::string(100000, ']'));
  ASSERT_FALSE(v);
  EXPECT_NE(v.error().Text().find("nesting"), std::string::npos);
  // Exactly kMaxJsonDepth levels pass. The reader refuses only when that many containers are
  // already open, and the writer's innermost list sits at depth kMaxJsonDepth - 1.
  std::string ok = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
  auto shallow = ParseJson(ok);
  ASSERT_TRUE(shallow);
  EXPECT_EQ(*WriteJson(*shallow), ok);
  // Built by hand, one level too deep, the writer refuses too.
  Value nested = List{};
  // The empty list plus kMaxJsonDepth wrappings makes one level more than the limit.
  for (int i = 0; i < kMaxJsonDepth; ++i) nested = List{std::move(nested)};
  EXPECT_FALSE(WriteJson(nested));
}

TEST(JsonTest, StringEscapes) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"x<y>&z", "\"x\\u003cy\\u003e\\u0026z\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\n\r\t\b\f", "\"\\n\\r\\t\\b\\f\""},
      {std::string("\x01\x1f", 2), "\"\\u0001\\u001f\""},
      {std::string("\0", 1), "\"\\u0000\""},
      {"\x7f", "\"\x7f\""},
      {"\xe2\x80\xa8\xe2\x80\xa9", "\"\\u2028\\u2029\""},
      {"\xe4\xb8\xad\xf0\x9f\x98\x80", "\"\xe4\xb8\xad\xf0\x9f\x98\x80\""},  // kept as is
      {"a\xffz", "\"a\\ufffdz\""},
      {"\xc0\xaf", "\"\\ufffd\\ufffd\""},             // overlong
      {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},  // surrogate
      {"\xe4\xb8", "\"\\ufffd\\ufffd\""},             // cut short
      {"/", "\"/\""},
  };
  for (const auto& c : cases) EXPECT_EQ(*WriteJson(Value(c.in)), c.want) << c.in;
}

// Doubles switch to exponent form at 1e21 and below 1e-6, with a leading zero in the exponent
// dropped. An empty JsonNumber writes as 0, and bytes are written as Base64.
TEST(JsonTest, ScalarForms) {
  struct Case {
    Value v;
    std::string want;
  } cases[] = {
      {Value(), "null"},
      {Value(1.5), "1.5"},
      {Value(100.0), "100"},
      {Value(1e21), "1e+21"},
      {Value(1e20), "100000000000000000000"},
      {Value(0.000001), "0.000001"},
      {Value(0.0000001), "1e-7"},
      {Value(-0.0), "-0"},
      {Value(std::int64_t{-9223372036854775807 - 1}), "-9223372036854775808"},
      {Value(Bytes{"hi!"}), "\"aGkh\""},
      {Value(JsonNumber{""}), "0"},
      {Value(List{}), "[]"},
      {Value(Map{}), "{}"},
  };
  for (const auto& c : cases) EXPECT_EQ(*WriteJson(c.v), c.want) << c.want;
  // Non-finite doubles fail even when nested, as does a literal outside the number grammar.
  EXPECT_FALSE(WriteJson(Value(NAN)));
  EXPECT_FALSE(WriteJson(Value(List{INFINITY})));
  EXPECT_FALSE(WriteJson(Value(JsonNumber{"01"})));
}

TEST(JsonTest, IndentedForm) {
  // Keys are sorted, and empty containers stay on one line.
  Value v(Map{{"b", List{1, Map{}}}, {"a", "x"}, {"c", List{}}});
  EXPECT_EQ(*WriteJsonIndented(v),
            "{\n"
            "   \"a\": \"x\",\n"
            "   \"b\": [\n"
            "      1,\n"
            "      {}\n"
            "   ],\n"
            "   \"c\": []\n"
            "}");
}

TEST(JsonTest, NumberGrammar) {
  for (auto ok : {"0", "-0", "1", "1.5", "1e5", "1E+5", "-1.25e-3", "120"})
    EXPECT_TRUE(IsJsonNumber(ok)) << ok;
  for (auto bad : {"", "-", "01", "+1", ".5", "1.", "1e", "1e+", "0x1", "1 ", "NaN", "Infinity"})
    EXPECT_FALSE(IsJsonNumber(bad)) << bad;
}

}  // namespace
}  // namespace corvish::runtime
