// The wire contract of the service's models: names as the service spells them per API
// version, tolerant conversion of the result map, and the indented text form.
#include <gtest/gtest.h>

#include "orra/models_2021.h"
#include "orra/models_2022.h"
#include "runtime/convert.h"
#include "runtime/json.h"
#include "runtime/validate.h"

namespace corvish::orra {
namespace {

// Parses JSON text. When parsing fails it records a test failure that names the text and hands
// back an empty Value, so the test goes on.
runtime::Value Json(const std::string& text) {
  auto v = runtime::ParseJson(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : runtime::Value();
}

// One result map as the client core hands it over: {"body": ..., "headers": ...}.
runtime::Value ResultMap(const std::string& body) {
  // Carries no statusCode member, so converted envelopes keep StatusCode unset.
  return Json(R"({"headers":{"content-type":"application/json"},"body":)" + body + "}");
}

// One body carries both versions' spellings of three members, so each model must pick up only its
// own.
TEST(OrraModels, VersionsSpellTheirMembersDifferently) {
  const std::string body =
      R"({"WebIDEUrl":"https://a/ide/x","WebIdeUrl":"https://b/ide/y",)"
      R"("UserVpc":{"VSwitchId":"vsw-new","VswitchId":"vsw-old"},)"
      R"("AccumulatedRunningTimeInMs":5,"AccumulativeRunningTimeInMinutes":"7"})";
  v20220101::GetInstanceResponse current;
  ASSERT_TRUE(runtime::Convert(ResultMap(body), current));
  ASSERT_TRUE(current.Body);
  EXPECT_EQ(current.Body->WebIDEUrl, "https://a/ide/x");
  EXPECT_EQ(current.Body->UserVpc->VSwitchId, "vsw-new");
  EXPECT_EQ(current.Body->AccumulatedRunningTimeInMs, 5);

  v20210226::GetInstanceResponse legacy;
  ASSERT_TRUE(runtime::Convert(ResultMap(body), legacy));
  ASSERT_TRUE(legacy.Body);
  EXPECT_EQ(legacy.Body->WebIdeUrl, "https://b/ide/y");
  EXPECT_EQ(legacy.Body->UserVpc->VswitchId, "vsw-old");
  // The older minutes member is sent as the string "7" and still converts to the integer 7.
  EXPECT_EQ(legacy.Body->AccumulativeRunningTimeInMinutes, 7);
  // Headers come from the result map beside the body.
  EXPECT_EQ(*legacy.Headers, (runtime::StringMap{{"content-type", "application/json"}}));

  // Letter case matters: the older name leaves the newer field unset.
  v20220101::GetInstanceResponse only_old;
  ASSERT_TRUE(runtime::Convert(ResultMap(R"({"WebIdeUrl":"https://b/ide/y"})"), only_old));
  EXPECT_FALSE(only_old.Body->WebIDEUrl);
}

// Covers lists of records, string maps, strings to integers, numbers to strings, and a member with
// no row, which must not make conversion fail.
TEST(OrraModels, ConvertsNestedRecordsListsAndMapsAndDropsUnknownMembers) {
  v20220101::GetInstanceResponse r;
  ASSERT_TRUE(
      runtime::Convert(ResultMap(R"({"Datasets":[{"DatasetId":"d1","MountPath":"/mnt"}],)"
                                 R"("EnvironmentVariables":{"TZ":"UTC"},"HttpStatusCode":"200",)"
                                 R"("InstanceShutdownTimer":{"RemainingTimeInMs":60000},)"
                                 R"("RequestedResource":{"CPU":2,"GPUType":"none"},"Success":true,)"
                                 R"("SomethingNew":{"deep":[1,2]}})"),
                       r));
  ASSERT_TRUE(r.Body && r.Body->Datasets);
  EXPECT_EQ((*r.Body->Datasets)[0]->MountPath, "/mnt");
  EXPECT_EQ(*r.Body->EnvironmentVariables, (runtime::StringMap{{"TZ", "UTC"}}));
  EXPECT_EQ(r.Body->HttpStatusCode, 200);
  EXPECT_EQ(r.Body->InstanceShutdownTimer->RemainingTimeInMs, 60000);
  // CPU was the JSON number 2 and is held as text.
  EXPECT_EQ(r.Body->RequestedResource->CPU, "2");
  EXPECT_EQ(r.Body->Success, true);
  // The result map has no statusCode, and conversion does not reject that.
  EXPECT_FALSE(r.StatusCode);
}

// Expected text uses a three-space indent and lists only the set members, in table order rather
// than in the order they were set.
TEST(OrraModels, StringIsIndentedJsonOfTheSetFields) {
  v20220101::GetTokenResponseBody body;
  body.SetSuccess(true).SetToken("t0k").SetCode("200");
  EXPECT_EQ(body.String(),
            "{\n   \"Code\": \"200\",\n   \"Success\": true,\n   \"Token\": \"t0k\"\n}");
  v20220101::GetTokenRequest request;
  request.SetInstanceId("dsw-1").SetExpireTime(60);
  EXPECT_EQ(request.String(), "{\n   \"ExpireTime\": 60,\n   \"InstanceId\": \"dsw-1\"\n}");
  v20210226::GetInstanceResponse empty;
  // An envelope with nothing set prints as an empty object.
  EXPECT_EQ(empty.String(), "{}");
}

// Validation reports the missing member by its wire name, statusCode, not by its field name.
TEST(OrraModels, EnvelopesRequireAllThreeFields) {
  v20220101::GetTokenResponse r;
  r.SetHeaders(runtime::StringMap{}).SetBody(std::make_shared<v20220101::GetTokenResponseBody>());
  auto st = runtime::Validate(r);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "statusCode should be setted");
  r.SetStatusCode(200);
  EXPECT_TRUE(runtime::Validate(r));
}

// Checks the whole body table: every row's JSON key and XML name equal its field name, and exactly
// five rows carry a type mark, in table order.
TEST(OrraModels, NestedInstanceFieldsCarryTheirTypeMarks) {
  const auto& fields = v20220101::GetInstanceResponseBody().Fields().fields;
  std::vector<std::pair<std::string, std::string>> marked;
  for (const auto& f : fields) {
    if (const std::string* type = f.Mark("type")) marked.emplace_back(f.name, *type);
    EXPECT_EQ(f.JsonKey(), f.name);
    EXPECT_EQ(f.xml, f.name);
  }
  EXPECT_EQ(marked,
            (std::vector<std::pair<std::string, std::string>>{{"Datasets", "Repeated"},
                                                              {"InstanceShutdownTimer", "Struct"},
                                                              {"LatestSnapshot", "Struct"},
                                                              {"RequestedResource", "Struct"},
                                                              {"UserVpc", "Struct"}}));
  // Pins the table's ends to the struct's first and last members.
  EXPECT_EQ(fields.front().name, "AcceleratorType");
  EXPECT_EQ(fields.back().name, "WorkspaceName");
}

}  // namespace
}  // namespace corvish::orra
