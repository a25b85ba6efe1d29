/*
 * Tests NewSDKError field by field over a table of maps. It also checks the exact five-line text,
 * that the text is computed once and shared by copies of the error, and that long fields are cut
 * in the text but kept whole in the record. It ends with the character-aware cutting of
 * CutForMessage.
 */
#include "runtime/sdk_error.h"

#include <gtest/gtest.h>

#include <cmath>

#include "runtime/utf8.h"

namespace corvish::runtime {
namespace {

// Builds the expected Error() text from the field texts exactly as they appear in the frame.
std::string Frame(std::string_view status, std::string_view code, std::string_view msg,
                  std::string_view data) {
  return "SDKError:\n   StatusCode: " + std::string(status) + "\n   Code: " + std::string(code) +
         "\n   Message: " + std::string(msg) + "\n   Data: " + std::string(data) + "\n";
}

TEST(SDKErrorTest, FieldsFromTheMap) {
  struct Case {
    const char* name;
    Map obj;
    std::optional<std::string> code;
    std::optional<std::int64_t> status;
    std::optional<std::string> data;
  } cases[] = {
      {"empty", {}, std::nullopt, std::nullopt, std::nullopt},
      {"int code", {{"code", 404}}, "404", std::nullopt, std::nullopt},
      {"negative code", {{"code", -3}}, "-3", std::nullopt, std::nullopt},
      {"bool code", {{"code", true}}, std::nullopt, std::nullopt, std::nullopt},
      {"number code", {{"code", JsonNumber{"7"}}}, std::nullopt, std::nullopt, std::nullopt},
      {"status text", {{"statusCode", "503"}}, std::nullopt, 503, std::nullopt},
      {"status signed", {{"statusCode", "+503"}}, std::nullopt, 503, std::nullopt},
      {"status bad", {{"statusCode", "5x3"}}, std::nullopt, std::nullopt, std::nullopt},
      {"status space", {{"statusCode", " 503"}}, std::nullopt, std::nullopt, std::nullopt},
      {"status overflow",
       {{"statusCode", "99999999999999999999"}},
       std::nullopt,
       std::nullopt,
       std::nullopt},
      {"top wins",
       {{"data", Map{{"statusCode", 500}}}, {"statusCode", 502}},
       std::nullopt,
       502,
       R"({"statusCode":500})"},
      {"data status text",
       {{"data", Map{{"statusCode", "418"}}}},
       std::nullopt,
       418,
       R"({"statusCode":"418"})"},
      {"data string", {{"data", "oops"}}, std::nullopt, std::nullopt, "\"oops\""},
      {"data sorted",
       {{"data", Map{{"b", 1}, {"a", "x<y"}}}},
       std::nullopt,
       std::nullopt,
       R"({"a":"x\u003cy","b":1})"},
      {"data unencodable", {{"data", List{NAN}}}, std::nullopt, std::nullopt, ""},
      {"data null", {{"data", Value()}}, std::nullopt, std::nullopt, std::nullopt},
  };
  // No case has a message key, so Message must stay unset. Bool and JsonNumber codes are ignored,
  // and malformed, spaced or overflowing status texts leave StatusCode unset. A data map is
  // written with sorted keys and '<' escaped.
  for (const auto& c : cases) {
    Error err = NewSDKError(c.obj);
    SDKError* e = err.As<SDKError>();
    ASSERT_NE(e, nullptr) << c.name;
    EXPECT_EQ(e->Code, c.code) << c.name;
    EXPECT_EQ(e->StatusCode, c.status) << c.name;
    EXPECT_EQ(e->Data, c.data) << c.name;
    EXPECT_EQ(e->Message, std::nullopt) << c.name;
  }
}

TEST(SDKErrorTest, TextFrame) {
  // With no fields, the status shows as 0 and every other field as empty.
  EXPECT_EQ(NewSDKError({}).Text(), Frame("0", "", "", ""));
  Map obj{{"code", "InvalidParameter"},
          {"message", "code: 400, bad id request id: 7A2B"},
          {"data",
           Map{{"Code", "InvalidParameter"}, {"statusCode", std::optional<std::int64_t>(400)}}}};
  Error err = NewSDKError(obj);
  EXPECT_EQ(err.Text(), Frame("400", "InvalidParameter", "code: 400, bad id request id: 7A2B",
                              R"({"Code":"InvalidParameter","statusCode":400})"));
}

TEST(SDKErrorTest, TextIsFixedByTheFirstCallAndSharedByHolders) {
  Error err = NewSDKError({{"code", "A"}});
  Error copy = err;
  const std::string first = err.Text();
  // A field changed after the first Text() call does not alter the cached text seen through either
  // copy. SetErrMsg on one holder is seen by the other because both share one record.
  copy.As<SDKError>()->Code = "B";
  EXPECT_EQ(err.Text(), first);
  EXPECT_EQ(copy.Text(), first);
  err.As<SDKError>()->SetErrMsg("boom");
  EXPECT_EQ(copy.Text(), "boom");
  EXPECT_EQ(Error("plain").As<SDKError>(), nullptr);
}

TEST(SDKErrorTest, HugeFieldsAreCutInTheText) {
  const std::string limit(kMaxShownFieldBytes, 'm');
  const std::string huge(kMaxShownFieldBytes + 123456, 'm');
  EXPECT_EQ(NewSDKError({{"message", limit}}).Text(), Frame("0", "", limit, ""));
  const std::string cut = limit + "...(123456 more bytes)";
  EXPECT_EQ(NewSDKError({{"code", huge}}).Text(), Frame("0", cut, "", ""));
  EXPECT_EQ(NewSDKError({{"message", huge}}).Text(), Frame("0", "", cut, ""));
  // The data string becomes JSON with two added quotes, so it is limit + 123458 bytes long. The
  // text keeps the first limit bytes (the opening quote and limit - 1 'm's) and reports 123458
  // more.
  Error err = NewSDKError({{"data", huge}});
  EXPECT_EQ(err.As<SDKError>()->Data, "\"" + huge + "\"") << "the field itself is whole";
  EXPECT_EQ(err.Text(), Frame("0", "", "", "\"" + limit.substr(1) + "...(123458 more bytes)"));
}

TEST(CutForMessage, KeepsWholeCharacters) {
  struct Case {
    std::string in;
    std::size_t max;
    std::string want;
  } cases[] = {
      {"abc", 3, "abc"},
      {"abcd", 3, "abc...(1 more bytes)"},
      {"ab\xC3\xA9", 3, "ab...(2 more bytes)"},  // the two bytes of one character stay together
      {"\xE2\x82\xAC\xE2\x82\xAC", 4, "\xE2\x82\xAC...(3 more bytes)"},
      {"ab\xFF\xFF", 3, "ab\xFF...(1 more bytes)"},  // a stray byte counts as one
  };
  // For "ab\xC3\xA9" with max 3, a and b fit but the two-byte character would end at byte 4, so 2
  // bytes remain. A lone \xFF is an invalid byte of length 1, so it fits as the third byte.
  for (const auto& c : cases) EXPECT_EQ(CutForMessage(c.in, c.max), c.want) << c.in;
}

}  // namespace
}  // namespace corvish::runtime
