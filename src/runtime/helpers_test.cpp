/*
 * Checks the optional-value helpers, the bounds of the HTTP status classes, the unset and
 * validation rules for dynamic values, and the text forms.
 */
#include "runtime/helpers.h"

#include <gtest/gtest.h>

#include <cmath>

#include "runtime/test_models.h"

namespace corvish::runtime {
namespace {

TEST(HelpersTest, OptionalValues) {
  EXPECT_EQ(StringValue(std::nullopt), "");
  EXPECT_EQ(IntValue(std::nullopt), 0);
  EXPECT_FALSE(BoolValue(std::nullopt));
  EXPECT_EQ(StringValue(String("x")), "x");
  // A set but empty string wins over the default, as Int(0) does further down.
  EXPECT_EQ(DefaultString(String(""), String("d")), "");
  EXPECT_TRUE(Empty(String("")));
  EXPECT_TRUE(Empty(std::nullopt));
  EXPECT_EQ(DefaultString(std::nullopt, String("d")), "d");
  EXPECT_EQ(DefaultNumber(Int(0), Int(5)), 0);
  EXPECT_EQ(DefaultNumber(std::nullopt, Int(5)), 5);
  EXPECT_TRUE(EqualString(std::nullopt, String("")));
  EXPECT_TRUE(EqualNumber(std::nullopt, Int(0)));
  EXPECT_FALSE(EqualNumber(Int(1), Int(0)));
}

TEST(HelpersTest, StatusClasses) {
  struct Case {
    std::optional<std::int64_t> code;
    bool is4, is5;
  } cases[] = {{399, false, false},         {400, true, false}, {499, true, false},
               {500, false, true},          {599, false, true}, {600, false, false},
               {std::nullopt, false, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(Is4xx(c.code), c.is4) << c.code.value_or(-1);
    EXPECT_EQ(Is5xx(c.code), c.is5) << c.code.value_or(-1);
  }
  // An optional int32 converts to the optional int64 parameter.
  std::optional<std::int32_t> narrow = 404;
  EXPECT_TRUE(Is4xx(narrow));
}

TEST(HelpersTest, UnsetAndValidateModel) {
  EXPECT_TRUE(IsUnset(Value()));
  // A null model reference counts as unset, while an empty string, zero, false and an empty map do
  // not.
  EXPECT_TRUE(IsUnset(ModelRef()));
  EXPECT_FALSE(IsUnset(Value("")));
  EXPECT_FALSE(IsUnset(Value(0)));
  EXPECT_FALSE(IsUnset(Value(false)));
  EXPECT_FALSE(IsUnset(Value(Map{})));
  EXPECT_TRUE(ValidateModel(Value()));
  auto inner = std::make_shared<testing::Inner>();
  // A default-constructed Inner fails validation with this message.
  EXPECT_EQ(ValidateModel(inner).error().Text(), "Code should be setted");
}

TEST(HelpersTest, TextForms) {
  EXPECT_EQ(ToString(Value()), "<nil>");
  EXPECT_EQ(Prettify(Map{{"a", List{1}}}), "{\n   \"a\": [\n      1\n   ]\n}");
  // NaN cannot be encoded, so Prettify yields an empty string.
  EXPECT_EQ(Prettify(Value(NAN)), "");
  EXPECT_EQ(ToBytes(String("hi")), Bytes{"hi"});
  EXPECT_EQ(AnyifyMapValue(StringMap{{"a", "1"}, {"b", std::nullopt}}),
            (Map{{"a", "1"}, {"b", ""}}));
}

}  // namespace
}  // namespace corvish::runtime
