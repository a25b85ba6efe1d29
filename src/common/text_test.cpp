/*
 * Table-driven tests pin the exact text of each helper: Quote's escapes, Shown's redaction, cut
 * and escaping per mode, duration formatting, parsing and round trips, plain-name reasons, and
 * IsControl over all 256 byte values. The Shown test registers a secret first and clears the
 * registry at the end, so its masking cases depend on that order.
 */
#include "common/text.h"

#include <gtest/gtest.h>

#include "common/redact.h"

namespace corvish::text {
namespace {

using namespace std::chrono_literals;

// Raw strings keep the expected backslashes literal, so each case shows the output character by
// character.
TEST(Quote, EscapesLikeTheFormatVerb) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x01\x7f", 2), R"("\x01\x7f")"},
      {std::string("nul\0", 4), R"("nul\x00")"},
      {"h\xC3\xA9llo \xE4\xB8\xAD", "\"h\xC3\xA9llo \xE4\xB8\xAD\""},
      {"bad\xff\xC3", R"("bad\xff\xc3")"},
      {"\xC2\x85", R"("\u0085")"},
      {"\xED\xA0\x80", R"("\xed\xa0\x80")"},  // a UTF-16 surrogate is not valid UTF-8
  };
  // The expected text is streamed as context so that a failing case can be identified.
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.want;
}

// A secret is registered first so that the last three cases can check it is masked before the cut.
TEST(Shown, SecretsHiddenCutAndEscapedAsTheOutputNeeds) {
  using enum Escaping;
  // npos as max means no cut.
  constexpr std::size_t kWhole = std::string_view::npos;
  // The registration is global; ForgetAllForTest at the end keeps it from leaking into other
  // tests.
  redact::Register("sts-text-unit-9c2e");
  struct Case {
    std::string in;
    Escaping escaping;
    std::size_t max;
    std::string want;
  } cases[] = {
      // A value among words: quoted only when it must be.
      {"/home/u/corvish", kQuotedWhenNeeded, kWhole, "/home/u/corvish"},
      {"caf\xC3\xA9", kQuotedWhenNeeded, kWhole, "caf\xC3\xA9"},
      {"/a b", kQuotedWhenNeeded, kWhole, R"("/a b")"},
      {"it's", kQuotedWhenNeeded, kWhole, R"("it's")"},
      {"/a\x1b[2J", kQuotedWhenNeeded, kWhole, R"("/a\x1b[2J")"},
      {"bad\xff", kQuotedWhenNeeded, kWhole, R"("bad\xff")"},
      {"", kQuotedWhenNeeded, kWhole, R"("")"},
      // A message: its control bytes only.
      {"open /a\nb: x", kControlBytes, kWhole, R"(open /a\x0ab: x)"},
      {"a \"b\" c\x7f\xC2\x85", kControlBytes, kWhole, "a \"b\" c\\x7f\xC2\x85"},
      // For an output that escapes itself: as it is, cut.
      {"a\r\nb\x1b", kNone, kWhole, "a\r\nb\x1b"},
      {"abc", kNone, 3, "abc"},
      {"abcdef", kNone, 3, "abc..."},
      {"a\nbcdef", kControlBytes, 3, R"(a\x0ab...)"},  // cut, then escaped
      // Secrets hidden before the cut: no piece of one is left.
      {"token sts-text-unit-9c2e", kQuotedWhenNeeded, kWhole, R"("token ******")"},
      {"token sts-text-unit-9c2e", kNone, 12, "token ******"},
      {"token sts-text-unit-9c2e", kNone, 10, "token ****..."},
  };
  // The input is printed through Quote so that control bytes in a failing case stay readable.
  for (const auto& c : cases) {
    EXPECT_EQ(Shown(c.in, c.escaping, c.max), c.want) << Quote(c.in) << " " << c.max;
  }
  // Checks the defaults: kQuotedWhenNeeded and no cut.
  EXPECT_EQ(Shown("/a b"), R"("/a b")") << "a value among words unless told otherwise";
  redact::ForgetAllForTest();
}

// Covers each branch of FormatDuration: zero, nanoseconds, microseconds, milliseconds, seconds,
// minutes, hours and a negative value.
TEST(Duration, FormatsAsTheCommandLineShowsIt) {
  struct Case {
    std::chrono::nanoseconds d;
    std::string want;
  } cases[] = {
      // clang-format off
      {0ns, "0s"},          {1ns, "1ns"},         {1500ns, "1.5\xC2\xB5s"},
      {500ms, "500ms"},     {10s, "10s"},         {90s, "1m30s"},
      {3600s, "1h0m0s"},    {1500ms, "1.5s"},     {-2s, "-2s"},
      // clang-format on
      {3h + 2min + 1s + 1ms, "3h2m1.001s"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.d), c.want);
}

// The rejections include a number without a unit, a unit without a number, a lone sign, and an
// hour count whose nanoseconds exceed int64: 9999999999 h is about 3.6e22 ns.
TEST(Duration, ParsesAndRejects) {
  struct Case {
    std::string in;
    std::optional<std::chrono::nanoseconds> want;
  } cases[] = {
      // clang-format off
      {"10s", 10s},        {"1m30s", 90s},     {"500ms", 500ms}, {"0", 0ns},
      {"1.5h", 90min},     {"-3s", -3s},       {"+3s", 3s},      {"2us", 2us},
      {"2\xC2\xB5s", 2us}, {".5s", 500ms},     {"1h1m1s1ms1us1ns", 1h + 1min + 1s + 1ms + 1us + 1ns},
      {"", std::nullopt},  {"10", std::nullopt}, {"s", std::nullopt}, {"1x", std::nullopt},
      {"-", std::nullopt}, {".s", std::nullopt}, {"9999999999h", std::nullopt},
      // clang-format on
  };
  for (const auto& c : cases) EXPECT_EQ(ParseDuration(c.in), c.want) << c.in;
}

// Each value formats to exact text and parses back; for example, 1234000 ns prints "1.234ms" and
// reads as 1234000.
TEST(Duration, RoundTrips) {
  for (std::chrono::nanoseconds d : {1ns, 999ns, 1234000ns, 59000000000ns}) {
    EXPECT_EQ(ParseDuration(FormatDuration(d)), d);
  }
}

// "-" and ".." are accepted because only the character set is checked, not the shape of the name.
TEST(PlainName, OnlyAsciiLettersDigitsDotUnderscoreDash) {
  for (std::string_view ok : {"orra-1", "xx-north-1", "a.b_C-9", "-", "..", "Z"}) {
    EXPECT_EQ(WhyNotPlainName("id", ok), std::nullopt) << ok;
  }
  // The shared tail of every rejection; the value appears in Quote's form, for example a newline
  // as \n and NUL as \x00.
  const std::string rule = R"( may only hold ASCII letters, digits, ".", "_" and "-")";
  struct Case {
    std::string value, want;
  } cases[] = {
      {"", "id is empty"},
      {"a b", R"q(id "a b")q" + rule},
      {"r1$(touch x)", R"q(id "r1$(touch x)")q" + rule},
      {"*", R"q(id "*")q" + rule},
      {"x@127.0.0.1:1/#", R"q(id "x@127.0.0.1:1/#")q" + rule},
      {"a%h", R"q(id "a%h")q" + rule},
      {"it's", R"q(id "it's")q" + rule},
      {"q\"", R"q(id "q\"")q" + rule},
      {"a\nb", R"q(id "a\nb")q" + rule},
      {"caf\xC3\xA9", "id \"caf\xC3\xA9\"" + rule},
      {std::string("a\0", 2), R"q(id "a\x00")q" + rule},
  };
  for (const auto& c : cases) EXPECT_EQ(WhyNotPlainName("id", c.value), c.want) << c.value;
}

// Compares IsControl with its definition for every byte value from 0 to 255.
TEST(Control, C0BytesAndDelOnly) {
  for (int b = 0; b < 256; ++b) {
    EXPECT_EQ(IsControl(static_cast<unsigned char>(b)), b < 0x20 || b == 0x7F) << b;
  }
  EXPECT_FALSE(HasControl(""));
  EXPECT_FALSE(HasControl("a b\xC2\x85"));  // a C1 character is UTF-8 text, not a control byte
  EXPECT_TRUE(HasControl("a\tb"));
  // The explicit length keeps the NUL byte in the view.
  EXPECT_TRUE(HasControl(std::string_view("a\0", 2)));
  EXPECT_TRUE(HasControl("\x7F"));
}

}  // namespace
}  // namespace corvish::text
