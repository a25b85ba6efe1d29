/*
 * Tests for the doctor's text helpers, its report in both forms, the clock step and HTTP date
 * parsing. A test that registers a secret with redact::Register calls redact::ForgetAllForTest
 * before it ends, so later tests start with no hidden strings. The clock test looks its step up by
 * name in Steps() and runs it on a Context where only the two Date fields are filled.
 */
#include "doctor/doctor.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/redact.h"
#include "doctor/probes.h"

namespace corvish::doctor {
namespace {

TEST(DoctorText, HostLabelsAreLettersDigitsAndDotUnderscoreHyphen) {
  for (const char* good : {"xx-north-1", "cn.beijing", "a_b", "dsw-e2e-1"}) {
    EXPECT_TRUE(IsHostLabel(good)) << good;
  }
  // Empty text, a slash, a space, a colon, a newline, a percent sign and a non-ASCII letter each
  // make the id fail.
  for (const char* bad : {"", "a/b", "a b", "x:1", "evil.example/", "a\nb", "100%", "é"}) {
    EXPECT_FALSE(IsHostLabel(bad)) << bad;
  }
}

TEST(DoctorText, KeyIdsKeepOnlyTheirEnds) {
  // The kept ends shrink with the length: 14 characters keep 4 at each end, 8 keep 2, 5 keep none.
  EXPECT_EQ(MaskKeyId("AKIDe2eTestKey"), "AKID****tKey");
  EXPECT_EQ(MaskKeyId("ABCDEFGH"), "AB****GH");
  EXPECT_EQ(MaskKeyId("short"), "****");
  // Control bytes count as characters: 14 bytes keep 4 at each end, and they pass through
  // unescaped.
  EXPECT_EQ(MaskKeyId("\x1b[2Jxxxxxxxx\x07"), "\x1b[2J****xxx\x07");  // the report escapes
}

TEST(DoctorText, ExcerptHidesSecretsAndCuts) {
  // Once registered, the string is hidden by Excerpt as well as by the report.
  redact::Register("sts-doctor-unit-4b1d");
  EXPECT_EQ(Excerpt("plain"), "plain");
  // Escaping is left to the report, so control characters come back as they went in.
  EXPECT_EQ(Excerpt("a\r\nb\x1b"), "a\r\nb\x1b");
  // `max` counts bytes, and "..." marks that something was cut.
  EXPECT_EQ(Excerpt("abcdef", 3), "abc...");
  EXPECT_EQ(Quoted("abcdef", 3), "\"abc...\"");
  // Hidden before the cut: no piece of the secret is left at the end.
  EXPECT_EQ(Excerpt("token sts-doctor-unit-4b1d", 12), "token ******");
  // The secret is masked before cutting: 6 + 6 bytes fit in 12 whole, while 10 cuts inside the
  // mask, so only asterisks are lost.
  EXPECT_EQ(Excerpt("token sts-doctor-unit-4b1d", 10), "token ****...");
  redact::ForgetAllForTest();
}

// Every control character escaped once; the steps' own quotes stay; secrets hidden.
TEST(DoctorReport, LinesEscapeOnce) {
  redact::Register("sts-doctor-unit-4b1d");
  struct Case {
    std::string found, want;
  } cases[] = {
      {"plain", "plain"},
      {"C0 \x1b[2J\r\n DEL \x7f C1 \xc2\x9b"
       "2J",
       "C0 \\x1b[2J\\r\\n DEL \\x7f C1 \\u009b2J"},
      {"bad UTF-8 \xff, kept \xc3\xa9", "bad UTF-8 \\xff, kept \xc3\xa9"},
      {"C:\\Users\\u", "C:\\\\Users\\\\u"},
      {"refused \"{\"Authorization\": \"HMAC x\"}\"",
       "refused \"{\"Authorization\": \"HMAC x\"}\""},
      {"echo x-hvn-security-token: sts-doctor-unit-4b1d", "echo x-hvn-security-token: ******"},
  };
  for (const Case& c : cases) {
    Report r{
        "token", {Verdict::kFail, c.found, "hint \x1b " + c.found}, std::chrono::milliseconds(12)};
    // The name is padded to 15 columns before the verdict, and the hint line starts with 20 spaces
    // and " -> ". The hint is escaped and redacted like `found`.
    EXPECT_EQ(ReportLines(r), "token          FAIL  " + c.want + " (12ms)\n" +
                                  std::string(20, ' ') + " -> hint \\x1b " + c.want + "\n")
        << c.want;
  }
  redact::ForgetAllForTest();
}

TEST(DoctorReport, JsonEscapesOnceAndEveryControl) {
  redact::Register("sts-doctor-unit-4b1d");
  const std::string found =
      "refused \"{\"Authorization\":\"x\"}\" \x1b[2J \x7f \xc2\x9b"
      "2J sts-doctor-unit-4b1d";
  std::string doc = ReportJson(
      "dsw-\xc2\x9b"
      "2J",
      "xx-test-1", {{"token", {Verdict::kFail, found, "Check it."}, {}}}, false);
  // No raw control byte and no piece of the secret may survive anywhere in the document.
  for (std::string_view raw : {"\x1b", "\x7f", "\xc2\x9b", "sts-doctor-unit-4b1d"}) {
    EXPECT_EQ(doc.find(raw), std::string::npos) << doc;
  }
  // The instance id is escaped too, not only the steps' findings.
  EXPECT_NE(doc.find(R"("instance_id": "dsw-\u009b2J")"), std::string::npos) << doc;
  EXPECT_NE(doc.find(R"(refused \"{\"Authorization\":\"x\"}\" \u001b[2J \u007f \u009b2J ******")"),
            std::string::npos)
      << doc;
  // Parsing gives back the raw characters, with only the secret masked, so there is exactly one
  // layer of escaping.
  auto parsed = nlohmann::json::parse(doc);
  EXPECT_EQ(parsed["steps"][0]["found"],
            "refused \"{\"Authorization\":\"x\"}\" \x1b[2J \x7f \xc2\x9b"
            "2J ******");
  EXPECT_EQ(parsed["instance_id"],
            "dsw-\xc2\x9b"
            "2J");
  redact::ForgetAllForTest();
}

TEST(DoctorText, ServiceCodesGetTheirHints) {
  struct Case {
    const char* code;
    const char* in_hint;
  };
  const Case cases[] = {
      {"InvalidAccessKeyId.NotFound", "access key id"},
      {"SignatureDoesNotMatch", "AccessKeySecret"},
      {"InvalidTimeStamp.Expired", "clock"},
      {"InstanceNotFound", "instance id and the region"},
      {"Forbidden.NoPermission", "permission"},
      {"InvalidSecurityToken.Mismatch", "StsToken"},
  };
  for (const Case& c : cases) {
    // A hint only has to contain the key phrase, so the words around it can change.
    EXPECT_NE(HintForServiceCode(c.code).find(c.in_hint), std::string::npos) << c.code;
  }
  // A code with no matching hint gives an empty hint, not a generic one.
  EXPECT_EQ(HintForServiceCode("ServiceUnavailable"), "");
}

// The clock step as the report gives it, for a Date header seen at `seen`.
std::string ClockFound(const std::string& date, std::chrono::system_clock::time_point seen) {
  // Only service_date and service_date_seen are set, so the step must work with every other field
  // left at its default.
  Context ctx;
  ctx.service_date = date;
  ctx.service_date_seen = seen;
  for (const Step& step : Steps()) {
    if (std::string_view(step.name) == "clock") return step.run(ctx).found;
  }
  // A missing step gives text that fails the prefix check instead of crashing the test.
  return "no clock step";
}

TEST(DoctorClock, FiguresNeverOverflowAndAreCapped) {
  using namespace std::chrono;
  // The time seen is 2025-03-04 05:00:00 UTC. A 1 s difference still counts as agreeing.
  // 2024-03-04 is 365 days back, exactly 8760h. Dates further away are capped at "more than
  // 8760h0m0s", and years 1 and 9999 must not overflow.
  const auto seen = sys_days{year{2025} / 3 / 4} + hours{5};
  struct Case {
    const char* date;
    const char* found;
  } cases[] = {
      {"Tue, 04 Mar 2025 05:00:01 GMT", "the local clock agrees with the service's Date"},
      {"Tue, 04 Mar 2025 04:00:00 GMT", "the local clock is 1h0m0s ahead of the service's"},
      {"Tue, 04 Mar 2025 06:30:00 GMT", "the local clock is 1h30m0s behind the service's"},
      {"Mon, 04 Mar 2024 05:00:00 GMT", "the local clock is 8760h0m0s ahead of the service's"},
      {"Mon, 01 Jan 0001 00:00:00 GMT",
       "the local clock is more than 8760h0m0s ahead of the service's"},
      {"Fri, 31 Dec 9999 23:59:59 GMT",
       "the local clock is more than 8760h0m0s behind the service's"},
      {"Sat, 01 Jan 1000 00:00:00 GMT",
       "the local clock is more than 8760h0m0s ahead of the service's"},
  };
  for (const Case& c : cases) {
    std::string found = ClockFound(c.date, seen);
    // Only the start is compared, so the step may add a hint after the figure.
    EXPECT_TRUE(found.starts_with(c.found)) << c.date << ": " << found;
  }
}

TEST(DoctorText, HttpDates) {
  auto t = ParseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT");
  ASSERT_TRUE(t);
  // The Unix time of that date.
  EXPECT_EQ(std::chrono::system_clock::to_time_t(*t), 784111777);
  // The two-digit-year form with a full weekday is not accepted.
  EXPECT_FALSE(ParseHttpDate("Sunday, 06-Nov-94 08:49:37 GMT"));
  // Text after "GMT" is rejected rather than ignored.
  EXPECT_FALSE(ParseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT trailing"));
  EXPECT_FALSE(ParseHttpDate(""));
}

}  // namespace
}  // namespace corvish::doctor
