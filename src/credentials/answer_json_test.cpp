/*
 * Tests ReadAnswer through a helper that turns each outcome into one string: the values read,
 * "empty", or the error text.
 */
#include "credentials/answer_json.h"

#include <gtest/gtest.h>

namespace corvish::credentials {
namespace {

// "ok:a,b" for the values read, "empty" for a missing envelope, else the error text.
template <size_t N>
std::string Read(std::string_view body, std::string_view envelope,
                 const std::string_view (&names)[N]) {
  auto r = ReadAnswer(body, envelope, names);
  if (!r) return r.error().Text();
  if (!*r) return "empty";
  std::string out = "ok:";
  // Each value is followed by a comma, so an empty string still shows as its own slot.
  for (const auto& v : **r) out += v + ",";
  return out;
}

TEST(ReadAnswer, EnvelopeAndMembers) {
  struct Case {
    const char* body;
    const char* envelope;
    const char* want;
  } cases[] = {
      {R"({"K":{"id":"i","secret":"s"}})", "K", "ok:i,s,"},
      {R"({"k":{"ID":"i","id":"j"}})", "K", "ok:j,,"},  // exact name first, then any case
      {R"({"K":{"id":null}})", "K", "ok:,,"},
      {R"({"id":"i","secret":"s"})", "", "ok:i,s,"},
      {R"({})", "K", "empty"},
      {R"({"K":null})", "K", "empty"},
      {"null", "K", "empty"},
      {R"({"K":[1]})", "K", "member K is a JSON array, not an object"},
      {R"({"K":{"id":1}})", "K", "member id is a JSON number, not a string"},
      {R"(["x"])", "", "the answer is a JSON array, not an object"},
      {R"({"K":)", "K", "invalid JSON at byte 6"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Read(c.body, c.envelope, {"id", "secret"}), c.want) << c.body;
  }
  // An unterminated run of 100000 brackets must fail on depth rather than being parsed to the end.
  const std::string deep = "{\"K\":" + std::string(100000, '[');
  EXPECT_EQ(Read(deep, "K", {"id"}), "JSON nested deeper than 64 levels");
  // Sixty levels under K stay within the limit, and the unknown member x is ignored.
  const std::string fine =
      "{\"K\":{\"id\":\"i\",\"x\":" + std::string(60, '[') + std::string(60, ']') + "}}";
  EXPECT_EQ(Read(fine, "K", {"id"}), "ok:i,");
}

}  // namespace
}  // namespace corvish::credentials
