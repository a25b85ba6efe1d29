/*
 * Tests signing::Query and ToForm. Records flatten by JSON name with unset fields dropped, and
 * dynamic maps flatten into dotted keys with list indices counted from 1. Values without a JSON
 * object form give nothing, and ToForm sorts, escapes and joins the resulting pairs.
 */
#include "signing/flatten.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/model.h"

namespace corvish::signing {
namespace {

using runtime::JsonNumber;
using runtime::List;
using runtime::Map;
using runtime::StringMap;
using runtime::Value;

// A list element record. With OmitEmpty on both fields an unset Value leaves no entry, so a Tag
// with only Key yields just Tags.N.Key.
struct Tag : runtime::Model {
  CORVISH_FIELD(Key, std::optional<std::string>)
  CORVISH_FIELD(Value, std::optional<std::string>)
  const runtime::FieldTable& Fields() const override {
    using Self = Tag;
    static const runtime::FieldTable table{"Tag",
                                           {
                                               CORVISH_F(Key).Json("Key").OmitEmpty(),
                                               CORVISH_F(Value).Json("Value").OmitEmpty(),
                                           }};
    return table;
  }
};

// Covers the scalar kinds the JSON round trip must carry exactly: a 64-bit id, the largest uint64,
// a double, a false boolean, and a list of records.
struct InstanceQuery : runtime::Model {
  CORVISH_FIELD(InstanceId, std::optional<std::string>)
  CORVISH_FIELD(Token, std::optional<std::string>)
  CORVISH_FIELD(Id, std::optional<std::int64_t>)
  CORVISH_FIELD(Big, std::optional<std::uint64_t>)
  CORVISH_FIELD(Ratio, std::optional<double>)
  CORVISH_FIELD(Enabled, std::optional<bool>)
  CORVISH_FIELD(Tags, std::optional<std::vector<std::shared_ptr<Tag>>>)
  const runtime::FieldTable& Fields() const override {
    using Self = InstanceQuery;
    static const runtime::FieldTable table{"InstanceQuery",
                                           {
                                               CORVISH_F(InstanceId).Json("InstanceId").OmitEmpty(),
                                               CORVISH_F(Token).Json("Token").OmitEmpty(),
                                               CORVISH_F(Id).Json("Id").OmitEmpty(),
                                               CORVISH_F(Big).Json("Big").OmitEmpty(),
                                               CORVISH_F(Ratio).Json("Ratio").OmitEmpty(),
                                               CORVISH_F(Enabled).Json("Enabled").OmitEmpty(),
                                               CORVISH_F(Tags).Json("Tags").OmitEmpty(),
                                           }};
    return table;
  }
};

// With one field set, only InstanceId appears. Enabled=false is still sent, so OmitEmpty drops
// unset optionals but not a false value. The second Tag has no Value, so Tags.2.Value is missing.
TEST(Query, RecordsFlattenByJsonNameWithoutUnsetFields) {
  InstanceQuery q;
  q.InstanceId = "i-1";
  EXPECT_EQ(Query(Value(q)), (StringMap{{"InstanceId", "i-1"}}));

  // 1234567890123456789 is beyond what a double holds exactly, so the expected text shows the
  // number travels as its exact literal.
  q.Id = 1234567890123456789;
  q.Big = 18446744073709551615u;
  q.Ratio = 0.5;
  q.Enabled = false;
  auto a = std::make_shared<Tag>();
  a->Key = "a";
  a->Value = "b";
  auto c = std::make_shared<Tag>();
  c->Key = "c";
  q.Tags = std::vector<std::shared_ptr<Tag>>{a, c};
  EXPECT_EQ(Query(Value(q)), (StringMap{{"InstanceId", "i-1"},
                                        {"Id", "1234567890123456789"},
                                        {"Big", "18446744073709551615"},
                                        {"Ratio", "0.5"},
                                        {"Enabled", "false"},
                                        {"Tags.1.Key", "a"},
                                        {"Tags.1.Value", "b"},
                                        {"Tags.2.Key", "c"}}));
}

// A null middle element in "L" yields L.1 and L.3, leaving position 2 unused. A list inside a list
// becomes one bracketed text, "[1 2 x]". Bytes "hi" become the Base64 text "aGk=".
TEST(Query, DynamicMapsFlattenByTheWalk) {
  struct Case {
    const char* name;
    Map in;
    StringMap want;
  } cases[] = {
      {"empty string kept, null dropped", Map{{"A", ""}, {"B", nullptr}}, {{"A", ""}}},
      {"nested map", Map{{"Filter", Map{{"Status", "Running"}}}}, {{"Filter.Status", "Running"}}},
      {"scalar list from 1", Map{{"Ids", List{"x", "y"}}}, {{"Ids.1", "x"}, {"Ids.2", "y"}}},
      {"list of lists stays text",
       Map{{"M", List{List{1, 2, "x"}, List{}}}},
       {{"M.1", "[1 2 x]"}, {"M.2", "[]"}}},
      {"booleans and numbers",
       Map{{"T", true}, {"F", false}, {"N", JsonNumber{"12345678901234567890123"}}, {"I", -7}},
       {{"T", "true"}, {"F", "false"}, {"N", "12345678901234567890123"}, {"I", "-7"}}},
      {"null list element skipped, positions kept",
       Map{{"L", List{"x", nullptr, "z"}}},
       {{"L.1", "x"}, {"L.3", "z"}}},
      {"deep nesting",
       Map{{"A", List{Map{{"B", List{Map{{"C", 1.25}}}}}}}},
       {{"A.1.B.1.C", "1.25"}}},
      {"empty containers add nothing", Map{{"L", List{}}, {"M", Map{}}}, {}},
      {"bytes travel as Base64", Map{{"B", runtime::Bytes{"hi"}}}, {{"B", "aGk="}}},
  };
  for (const auto& c : cases) EXPECT_EQ(Query(Value(c.in)), c.want) << c.name;
}

// Only a JSON object yields parameters. A NaN member has no JSON form, so the whole result is
// empty, not just that key.
TEST(Query, NonObjectsGiveNothing) {
  EXPECT_TRUE(Query(Value()).empty());
  EXPECT_TRUE(Query(Value("text")).empty());
  EXPECT_TRUE(Query(Value(List{1, 2})).empty());
  EXPECT_TRUE(Query(Value(Map{{"D", std::nan("")}})).empty());  // no JSON form
}

// "x y" is form-escaped to "x+y", and "&" and "=" inside keys or values become %26 and %3D. A null
// member adds no pair, so that body is empty.
TEST(ToForm, SortedQueryEscapedPairs) {
  EXPECT_EQ(ToForm(Map{{"b", "x y"}, {"a", 1}}), "a=1&b=x+y");
  EXPECT_EQ(ToForm(Map{{"k", Map{{"x&y", "1=2"}}}, {"e", ""}}), "e=&k.x%26y=1%3D2");
  EXPECT_EQ(ToForm(Map{}), "");
  EXPECT_EQ(ToForm(Map{{"n", nullptr}}), "");
}

}  // namespace
}  // namespace corvish::signing
