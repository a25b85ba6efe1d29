/*
 * Tests the field table that the test models declare. They cover setter chaining, JSON text and
 * indented text written from the table, tolerant decoding of nested records, lists and maps, and
 * error messages that carry the decoding path.
 */
#include "runtime/model.h"

#include <gtest/gtest.h>

#include "runtime/json.h"
#include "runtime/test_models.h"

namespace corvish::runtime {
namespace {

using testing::Inner;
using testing::Outer;
using testing::Plain;

TEST(ModelTest, TableDescribesFieldsInDeclarationOrder) {
  const auto& t = Outer().Fields();
  EXPECT_EQ(t.type_name, "Outer");
  // Outer declares nine table rows, and the indices below depend on that order.
  ASSERT_EQ(t.fields.size(), 9u);
  EXPECT_EQ(t.fields[0].name, "InstanceId");
  EXPECT_EQ(t.fields[1].kind, FieldKind::kInt32);
  EXPECT_EQ(t.fields[4].kind, FieldKind::kModel);
  EXPECT_EQ(t.fields[5].kind, FieldKind::kList);
  EXPECT_EQ(t.fields[5].element, FieldKind::kModel);
  EXPECT_EQ(t.fields[6].element, FieldKind::kString);
  EXPECT_EQ(t.fields[7].kind, FieldKind::kMap);
  EXPECT_EQ(t.fields[7].JsonKey(), "headers");
  EXPECT_EQ(t.fields[8].kind, FieldKind::kDynamic);
  const auto& p = Plain().Fields();
  EXPECT_EQ(p.fields[1].JsonKey(), "Size");  // no declared name: the member's own
  EXPECT_NE(Inner().Fields().fields[0].Mark("require"), nullptr);
  EXPECT_EQ(Inner().Fields().fields[1].Mark("require"), nullptr);
}

TEST(ModelTest, SettersChain) {
  Outer o;
  // Each generated setter returns *this, so the calls chain on the same object.
  o.SetInstanceId("i-1").SetExpireTime(60).SetSuccess(true).SetNested(std::make_shared<Inner>());
  EXPECT_EQ(o.InstanceId, "i-1");
  EXPECT_EQ(o.ExpireTime, 60);
  EXPECT_EQ(o.Success, true);
  EXPECT_NE(o.Nested, nullptr);
}

TEST(ModelTest, JsonTextUsesJsonNamesInDeclarationOrder) {
  Outer o;
  // A default Outer writes "{}", because its rows omit unset fields.
  EXPECT_EQ(*WriteJson(Value(o)), "{}");
  auto inner = std::make_shared<Inner>();
  inner->SetCode("x<y").SetCount(3);
  o.SetExpireTime(60).SetInstanceId("i-1").SetNested(inner).SetRatio(0.5);
  o.SetTags(std::vector<std::optional<std::string>>{"a", std::nullopt});
  o.SetHeaders(StringMap{{"k", "v"}, {"u", std::nullopt}});
  o.SetExtra(Map{{"z", 1}, {"a", JsonNumber{"1.50"}}});
  EXPECT_EQ(*WriteJson(Value(o)),
            "{\"InstanceId\":\"i-1\",\"ExpireTime\":60,\"Ratio\":0.5,"
            "\"Nested\":{\"Code\":\"x\\u003cy\",\"Count\":3},\"Tags\":[\"a\",null],"
            "\"headers\":{\"k\":\"v\",\"u\":null},\"extra\":{\"a\":1.50,\"z\":1}}");
  // Plain's rows lack OmitEmpty, so unset fields are written as null.
  EXPECT_EQ(*WriteJson(Value(Plain())), "{\"name\":null,\"Size\":null}");
  EXPECT_EQ(Plain().String(), "{\n   \"name\": null,\n   \"Size\": null\n}");
}

TEST(ModelTest, DecodeRecordFillsNestedFields) {
  auto json = ParseJson(
      R"({"InstanceId":1,"ExpireTime":"60","Nested":{"Code":404},"Items":[{"Code":"a"},null],)"
      R"("Tags":["x",null,2],"headers":{"a":"b"},"extra":{"n":1.50},"instanceid":"ignored"})");
  ASSERT_TRUE(json);
  Outer o;
  DecodeContext ctx;
  ASSERT_TRUE(DecodeRecord(o, *json, ctx));
  EXPECT_EQ(o.InstanceId, "1");
  EXPECT_EQ(o.ExpireTime, 60);
  ASSERT_NE(o.Nested, nullptr);
  EXPECT_EQ(o.Nested->Code, "404");
  ASSERT_TRUE(o.Items);
  ASSERT_EQ(o.Items->size(), 2u);
  EXPECT_EQ((*o.Items)[0]->Code, "a");
  EXPECT_EQ((*o.Items)[1], nullptr);
  EXPECT_EQ(*o.Tags, (std::vector<std::optional<std::string>>{"x", std::nullopt, "2"}));
  EXPECT_EQ(*o.Headers, (StringMap{{"a", "b"}}));
  EXPECT_EQ(o.Extra, Value(Map{{"n", JsonNumber{"1.50"}}}));
}

TEST(ModelTest, DecodeErrorsNameThePlace) {
  // 2147483648.5 is above the int32 maximum of 2147483647. The first element decodes, so the error
  // names index 1.
  auto json = ParseJson(R"({"Items":[{"Count":"1"},{"Count":"2147483648.5"}]})");
  Outer o;
  DecodeContext ctx;
  auto st = DecodeRecord(o, *json, ctx);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "fuzzy decode int32: exceed range, error found at Items[1].Count");
  auto wrong = ParseJson(R"({"Nested":"text"})");
  // The same ctx is reused. PathScope destructors emptied its path during the first failure, so
  // the message starts fresh at "Nested".
  st = DecodeRecord(o, *wrong, ctx);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "cannot decode string into record, error found at Nested");
}

}  // namespace
}  // namespace corvish::runtime
