/*
 * Tests the doctor command's text helpers, each through the examples it must give: which host
 * labels pass, how key ids are masked, how shown text is escaped and cut, which service error
 * codes get a hint, and which HTTP dates parse.
 */
#include "app/doctor.h"

#include <gtest/gtest.h>

#include "app/doctor_probes.h"

namespace corvish::app::doctor {
namespace {

TEST(DoctorText, HostLabelsAreLettersDigitsAndDotUnderscoreHyphen) {
  for (const char* good : {"xx-north-1", "cn.beijing", "a_b", "dsw-e2e-1"}) {
    EXPECT_TRUE(IsHostLabel(good)) << good;
  }
  // The empty label, a slash, a space, a colon, a newline, a percent sign and a non-ASCII letter
  // are all rejected.
  for (const char* bad : {"", "a/b", "a b", "x:1", "evil.example/", "a\nb", "100%", "é"}) {
    EXPECT_FALSE(IsHostLabel(bad)) << bad;
  }
}

TEST(DoctorText, KeyIdsKeepOnlyTheirEnds) {
  // A 14-byte id keeps four bytes at each end, an 8-byte one keeps two, and a 5-byte one keeps
  // none.
  EXPECT_EQ(MaskKeyId("AKIDe2eTestKey"), "AKID****tKey");
  EXPECT_EQ(MaskKeyId("ABCDEFGH"), "AB****GH");
  EXPECT_EQ(MaskKeyId("short"), "****");
  // Control bytes at the kept ends come out escaped, not raw.
  EXPECT_EQ(MaskKeyId("\x1b[2Jxxxxxxxx\x07"), "\\x1b[2J****xxx\\a");
}

TEST(DoctorText, ShownEscapesControlBytesAndCuts) {
  EXPECT_EQ(Shown("plain"), "plain");
  EXPECT_EQ(Shown("a\r\nb\x1b"), "a\\r\\nb\\x1b");
  // With a limit of 3, three bytes are kept and the cut is marked with "...".
  EXPECT_EQ(Shown("abcdef", 3), "abc...");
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
    EXPECT_NE(HintForServiceCode(c.code).find(c.in_hint), std::string::npos) << c.code;
  }
  // A code with no hint gives the empty string.
  EXPECT_EQ(HintForServiceCode("ServiceUnavailable"), "");
}

TEST(DoctorText, HttpDates) {
  auto t = ParseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT");
  ASSERT_TRUE(t);
  // to_time_t counts seconds since the epoch, so the GMT date must be read as UTC and not as local
  // time.
  EXPECT_EQ(std::chrono::system_clock::to_time_t(*t), 784111777);
  EXPECT_FALSE(ParseHttpDate("Sunday, 06-Nov-94 08:49:37 GMT"));
  EXPECT_FALSE(ParseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT trailing"));
  EXPECT_FALSE(ParseHttpDate(""));
}

}  // namespace
}  // namespace corvish::app::doctor
