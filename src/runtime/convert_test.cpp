/*
 * Tests the conversions in convert.h using the Outer and Inner test records. ToMap is checked for
 * which arguments count as present, and StructToMap for JSON names, nested records and null list
 * elements. Convert is checked on tolerant decoding and on its exact error texts. FuzzyDecode is
 * checked for integer range limits per width. Merge and MergeOver are checked for which entries
 * win and where merging stops, and IsNil for what counts as nil.
 */
#include "runtime/convert.h"

#include <gtest/gtest.h>

#include "runtime/test_models.h"

namespace corvish::runtime {
namespace {

using testing::Inner;
using testing::Outer;

TEST(ToMapTest, PresenceAndMerging) {
  // No arguments, an absent value or a null reference give unset. An empty record still counts and
  // gives an empty map.
  EXPECT_EQ(ToMap(), std::nullopt);
  EXPECT_EQ(ToMap(Value()), std::nullopt);
  EXPECT_EQ(ToMap(ModelRef()), std::nullopt);
  EXPECT_EQ(ToMap(Outer()), Map{});
  // The absent "n" is dropped, and the later "a" replaces the earlier one.
  EXPECT_EQ(ToMap(Map{{"a", 1}, {"n", Value()}}, Map{{"a", 2}}), (Map{{"a", 2}}));
  EXPECT_EQ(ToMap(StringMap{{"a", "x"}, {"b", std::nullopt}}), (Map{{"a", "x"}}));
  // JSON texts: numbers are read as floating numbers, non-objects add nothing.
  EXPECT_EQ(ToMap(Bytes{R"({"a":1,"b":null})"}), (Map{{"a", 1.0}}));
  // "[1]" is valid JSON but not an object: present, so an empty map. An unset optional is absent,
  // so unset.
  EXPECT_EQ(ToMap(std::optional<std::string>("[1]")), Map{});
  EXPECT_EQ(ToMap(std::optional<std::string>()), std::nullopt);
}

TEST(ToMapTest, RecordsByJsonName) {
  Outer o;
  auto inner = std::make_shared<Inner>();
  inner->SetCode("c");
  o.SetInstanceId("i-1").SetNested(inner).SetExtra(Value(Map{{"k", Value(inner)}}));
  // Both elements are null, so Items is missing from the map below.
  o.SetItems(std::vector<std::shared_ptr<Inner>>{nullptr, nullptr});
  // The null tag is dropped and "t" stays.
  o.SetTags(std::vector<std::optional<std::string>>{std::nullopt, "t"});
  o.SetHeaders(StringMap{{"h", "v"}});
  auto m = ToMap(o);
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, (Map{{"InstanceId", "i-1"},
                     {"Nested", Map{{"Code", "c"}}},
                     {"Tags", List{"t"}},
                     {"headers", Map{{"h", "v"}}},
                     {"extra", Map{{"k", Value(inner)}}}}));  // records in dynamic values stay
  // With one non-null element, Items becomes a list holding that record's map.
  o.SetItems(std::vector<std::shared_ptr<Inner>>{inner});
  EXPECT_EQ(StructToMap(o).at("Items"), Value(List{Map{{"Code", "c"}}}));
}

// One failing conversion: the input and the exact error text expected.
struct ConvertCase {
  const char* name;
  Value in;
  std::string error;  // "" when it succeeds
};

TEST(ConvertTest, TolerantDecoding) {
  Outer o;
  ASSERT_TRUE(Convert(Map{{"ExpireTime", "60"}}, o));
  EXPECT_EQ(o.ExpireTime, 60);
  // Fractions are cut toward zero: "60.7" gives 60 and -1.9 gives -1.
  ASSERT_TRUE(Convert(Map{{"ExpireTime", "60.7"}}, o));
  EXPECT_EQ(o.ExpireTime, 60);
  ASSERT_TRUE(Convert(Map{{"ExpireTime", -1.9}}, o));
  EXPECT_EQ(o.ExpireTime, -1);
  // Empty text decodes as 0 and true as 1.
  ASSERT_TRUE(Convert(Map{{"ExpireTime", ""}}, o));
  EXPECT_EQ(o.ExpireTime, 0);
  ASSERT_TRUE(Convert(Map{{"ExpireTime", true}}, o));
  EXPECT_EQ(o.ExpireTime, 1);
  // Bool text is compared after lowercasing; the "Yes" case below reports "yes".
  ASSERT_TRUE(Convert(Map{{"Success", "TRUE"}}, o));
  EXPECT_EQ(o.Success, true);
  ASSERT_TRUE(Convert(Map{{"Success", 0}}, o));
  EXPECT_EQ(o.Success, false);
  ASSERT_TRUE(Convert(Map{{"Success", ""}}, o));
  EXPECT_EQ(o.Success, false);
  // Numbers and bools fill a string field with their text, and a JsonNumber keeps "1.50" as
  // written.
  ASSERT_TRUE(Convert(Map{{"InstanceId", 404}}, o));
  EXPECT_EQ(o.InstanceId, "404");
  ASSERT_TRUE(Convert(Map{{"InstanceId", JsonNumber{"1.50"}}}, o));
  EXPECT_EQ(o.InstanceId, "1.50");
  ASSERT_TRUE(Convert(Map{{"InstanceId", false}}, o));
  EXPECT_EQ(o.InstanceId, "false");
  ASSERT_TRUE(Convert(Map{{"Ratio", "2.5"}}, o));
  EXPECT_EQ(o.Ratio, 2.5);
  // null clears a field that was set before.
  ASSERT_TRUE(Convert(Map{{"InstanceId", Value()}}, o));
  EXPECT_EQ(o.InstanceId, std::nullopt);
  Outer fresh;
  // JSON names match case-sensitively, so "instanceid" leaves the field unset.
  ASSERT_TRUE(Convert(Map{{"instanceid", "x"}}, fresh));
  EXPECT_EQ(fresh.InstanceId, std::nullopt);
}

TEST(ConvertTest, DecoderErrors) {
  // Text with a fraction is range-checked on its full value: "2147483647.5" fails even though
  // 2147483647 fits. A whole-number text that overflows fails in ReadInt32 with its own message.
  ConvertCase cases[] = {
      {"int32 range", Map{{"ExpireTime", "2147483648.5"}},
       "fuzzy decode int32: exceed range, error found at ExpireTime"},
      {"int32 range edge", Map{{"ExpireTime", "2147483647.5"}},
       "fuzzy decode int32: exceed range, error found at ExpireTime"},
      {"int32 overflow", Map{{"ExpireTime", "2147483648"}},
       "ReadInt32: overflow: 2147483648, error found at ExpireTime"},
      {"int32 text", Map{{"ExpireTime", "abc"}},
       "ReadInt32: invalid integer \"abc\", error found at ExpireTime"},
      {"int32 object", Map{{"ExpireTime", Map{}}},
       "fuzzyIntegerDecoder: not number or string, error found at ExpireTime"},
      {"bool yes", Map{{"Success", "Yes"}},
       "fuzzyBoolDecoder: unsupported bool value: yes, error found at Success"},
      {"bool float", Map{{"Success", 1.5}},
       "fuzzyBoolDecoder: get value from json.number failed, error found at Success"},
      {"bool list", Map{{"Success", List{}}},
       "fuzzyBoolDecoder: not number or string or nil, error found at Success"},
      {"string list", Map{{"InstanceId", List{}}},
       "fuzzyStringDecoder: not number or string or bool, error found at InstanceId"},
      {"float list", Map{{"Ratio", List{}}},
       "nullableFuzzyFloat64Decoder: not number or string, error found at Ratio"},
      {"float text", Map{{"Ratio", "x"}},
       "ReadFloat64: invalid number \"x\", error found at Ratio"},
      {"not an object", List{}, "cannot decode list into record Outer"},
  };
  // Each case decodes into a fresh record, so earlier cases cannot leave values behind.
  for (const auto& c : cases) {
    Outer o;
    auto st = Convert(c.in, o);
    ASSERT_FALSE(st) << c.name;
    EXPECT_EQ(st.error().Text(), c.error) << c.name;
  }
}

TEST(ConvertTest, IntegerRangesPerWidth) {
  struct Case {
    std::string text;
    bool ok;
  };
  // FuzzyDecode picks its width from the target's type; only success or failure is compared.
  auto check = [](auto target, const std::vector<Case>& cases) {
    for (const auto& c : cases) {
      auto st = FuzzyDecode(Value(c.text), target);
      EXPECT_EQ(static_cast<bool>(st), c.ok) << c.text;
    }
  };
  // The untruncated value must lie within the range: "127.5" exceeds 127, "-128.9" is below -128,
  // while "-128.0" passes.
  check(std::int8_t{}, {{"127", true},
                        {"128", false},
                        {"127.0", true},
                        {"127.5", false},
                        {"-128.9", false},
                        {"-128.0", true},
                        {"-129", false}});
  // "0.9" lies within 0..255 and truncates to 0, but "-0.5" is below 0 and fails, though it would
  // truncate to 0.
  check(std::uint8_t{}, {{"255", true}, {"-0.5", false}, {"-1", false}, {"0.9", true}});
  // 2^63 fails with or without ".0", while -2^63 as "-9223372036854775808.0" fits.
  check(std::int64_t{}, {{"9223372036854775807", true},
                         {"9223372036854775808", false},
                         {"9223372036854775808.0", false},
                         {"-9223372036854775808.0", true}});
  check(std::uint64_t{}, {{"18446744073709551615", true}, {"18446744073709551616.0", false}});
  std::int8_t v = 0;
  // "-1.9" is cut toward zero to -1.
  ASSERT_TRUE(FuzzyDecode(Value("-1.9"), v));
  EXPECT_EQ(v, -1);
  // Called directly, with no field path, the message names only the width.
  auto st = FuzzyDecode(Value("300.5"), v);
  EXPECT_EQ(st.error().Text(), "fuzzy decode int8: exceed range");
  std::uint16_t u = 0;
  EXPECT_EQ(FuzzyDecode(Value("-0.5"), u).error().Text(), "fuzzy decode uint16: exceed range");
}

TEST(ConvertTest, NumbersAndMaps) {
  Map m;
  // A number too large for any integer keeps its full text when converted into a map.
  ASSERT_TRUE(Convert(Map{{"body", Map{{"n", JsonNumber{"1234567890123456789012345"}}}}}, m));
  EXPECT_EQ(m, (Map{{"body", Map{{"n", JsonNumber{"1234567890123456789012345"}}}}}));
  Map from_int;
  ASSERT_TRUE(Convert(Map{{"a", 1}}, from_int));
  // Even a plain int becomes a JsonNumber after the JSON round trip.
  EXPECT_EQ(from_int.at("a"), Value(JsonNumber{"1"}));
  // A string is not a JSON object, so decoding it into a map fails.
  EXPECT_FALSE(Convert(Value("x"), m));
  // A record converts into another record through its JSON names.
  Outer src;
  src.SetInstanceId("i").SetNested(std::make_shared<Inner>());
  src.Nested->SetCount(5);
  Outer dst;
  // The nested record is created in dst and filled from src's nested map.
  ASSERT_TRUE(Convert(src, dst));
  EXPECT_EQ(dst.InstanceId, "i");
  ASSERT_NE(dst.Nested, nullptr);
  EXPECT_EQ(dst.Nested->Count, 5);
}

TEST(MergeTest, Rules) {
  EXPECT_EQ(Merge(), StringMap{});
  // The unset "b" is not carried over, and the later "a" wins.
  EXPECT_EQ(Merge(StringMap{{"a", "1"}, {"b", std::nullopt}}, StringMap{{"a", "2"}}),
            (StringMap{{"a", "2"}}));
  // An empty string is kept from a StringMap, but dropped when it comes through JSON from a Map.
  EXPECT_EQ(Merge(StringMap{{"a", ""}}), (StringMap{{"a", ""}}));
  EXPECT_EQ(Merge(Map{{"a", ""}, {"b", "x"}, {"c", Value()}}), (StringMap{{"b", "x"}}));
  // An absent value or an unset optional adds nothing, but merging goes on.
  EXPECT_EQ(Merge(Value(), StringMap{{"a", "1"}}), (StringMap{{"a", "1"}}));
  EXPECT_EQ(Merge(std::optional<StringMap>(), StringMap{{"a", "1"}}), (StringMap{{"a", "1"}}));
  Outer numeric;
  numeric.SetExpireTime(1);
  // ExpireTime is a number, so the merge stops at the record, and "b" is never added.
  EXPECT_EQ(Merge(StringMap{{"a", "1"}}, numeric, StringMap{{"b", "2"}}), (StringMap{{"a", "1"}}));
  Outer text;
  text.SetInstanceId("i-1");
  // A record whose set fields are all strings merges under their JSON names.
  EXPECT_EQ(Merge(text), (StringMap{{"InstanceId", "i-1"}}));
}

TEST(MergeTest, OverKeepsWhatTheOtherMapDoesNotSet) {
  StringMap into{{"a", "1"}, {"b", std::nullopt}, {"c", "3"}};
  // Setting "c" to unset in from does not remove the "3" already in into.
  MergeOver(into, std::optional<StringMap>(StringMap{{"a", "2"}, {"c", std::nullopt}}));
  EXPECT_EQ(into, (StringMap{{"a", "2"}, {"b", std::nullopt}, {"c", "3"}}));
  MergeOver(into, std::optional<StringMap>());
  // A plain map sets every entry, so "b" becomes "" and "d" is added.
  MergeOver(into, std::optional<std::map<std::string, std::string>>({{"b", ""}, {"d", "4"}}));
  EXPECT_EQ(into, (StringMap{{"a", "2"}, {"b", ""}, {"c", "3"}, {"d", "4"}}));
}

TEST(IsNilTest, OnlyNullReferences) {
  // Only the null reference is nil; an absent value, an empty string and a record value are not.
  EXPECT_TRUE(IsNil(ModelRef()));
  EXPECT_FALSE(IsNil(Value()));
  EXPECT_FALSE(IsNil(Value("")));
  EXPECT_FALSE(IsNil(Value(Outer())));
}

}  // namespace
}  // namespace corvish::runtime
