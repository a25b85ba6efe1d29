/*
 * Tests ReadCredentialFile on hand-written TOML: key case, quoting styles, scalars turned into
 * text, ignored kinds and keys, and line endings. It also checks that the file name does not
 * choose the parser, and which error texts come from a missing file, malformed text and a
 * directory.
 */
#include <gtest/gtest.h>

#include "local/credential_config.h"
#include "tests/support/peers.h"

namespace corvish::local {
namespace {

using test::TempDir;
using test::WriteFile;

// Expected records are listed as RegionId, AccessKeyId, AccessKeySecret, StsToken.
TEST(CredentialReader, HandWrittenFiles) {
  struct Case {
    const char* name;
    std::string content;
    CredentialConfig want;
  } cases[] = {
      {"mixed-case keys, double quotes, no token",
       "RegionId = \"xx-north-1\"\nACCESSKEYID = \"id\"\naccessKeySecret = \"s\\\"e\"\n",
       {"xx-north-1", "id", "s\"e", ""}},
      {"as written by config",
       "accesskeyid = 'id'\naccesskeysecret = \"a'b\"\nregionid = 'r'\nststoken = ''\n",
       {"r", "id", "a'b", ""}},
      {"numbers and booleans become text",
       "regionid = 42\naccesskeyid = 1.5\naccesskeysecret = true\nststoken = -3e2\n",
       {"42", "1.5", "1", "-300"}},
      {"other kinds stay empty, the rest is read",
       "regionid = [1, 2]\naccesskeyid = 1979-05-27\naccesskeysecret = 'kept'\n"
       "ststoken = { a = 1 }\n",
       {"", "", "kept", ""}},
      {"keys inside tables and unknown keys are ignored",
       "other = 'x'\nregionid = 'top'\n[section]\naccesskeyid = 'inner'\n",
       {"top", "", "", ""}},
      {"multi-line and literal forms",
       "ststoken = '''\nline1\nline2'''\nregionid = \"\"\"\nr\"\"\"\n",
       {"r", "", "", "line1\nline2"}},
      {"empty file", "", {}},
      {"CRLF line ends", "regionid = 'r'\r\naccesskeyid = 'i'\r\n", {"r", "i", "", ""}},
  };
  // Each case gets its own directory, so no file carries over between cases.
  for (const auto& c : cases) {
    TempDir dir;
    WriteFile(dir / "creds", c.content);
    auto got = ReadCredentialFile(dir / "creds");
    ASSERT_TRUE(got) << c.name << ": " << got.error().Text();
    EXPECT_EQ(got->RegionId, c.want.RegionId) << c.name;
    EXPECT_EQ(got->AccessKeyId, c.want.AccessKeyId) << c.name;
    EXPECT_EQ(got->AccessKeySecret, c.want.AccessKeySecret) << c.name;
    EXPECT_EQ(got->StsToken, c.want.StsToken) << c.name;
  }
}

// A .json name still holding TOML is read as TOML. Only the writer goes by the extension.
TEST(CredentialReader, NameDoesNotChooseTheParser) {
  TempDir dir;
  WriteFile(dir / "creds.json", "regionid = 'r'\n");
  auto got = ReadCredentialFile(dir / "creds.json");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->RegionId, "r");
}

TEST(CredentialReader, Failures) {
  TempDir dir;
  auto missing = ReadCredentialFile(dir / "nope");
  ASSERT_FALSE(missing);
  // The open error is passed through unchanged, with the system's text.
  EXPECT_EQ(missing.error().Text(), "open " + (dir / "nope") + ": No such file or directory");

  // The last four: letters outside strings, where the TOML library's white-space table
  // has no answer for them (U+00E9, U+3001, U+FC00); they must come out as parse errors.
  for (const char* bad :
       {"regionid = \n", "regionid = 'unterminated\n", "= 'x'\n",
        "regionid = 'a'\nregionid = 'b'\n", "{\"regionid\": \"r\"}\n", "regionid = 'x' \xC3\xA9\n",
        "\xC3\xA9 = 'x'\n", "regionid = 'x'\xE3\x80\x81\n", "regionid = [1,\xEF\xB0\x80 2]\n"}) {
    // Every one of these, JSON text and duplicate keys included, must fail as a parse error with a
    // line and column.
    WriteFile(dir / "bad", bad);
    auto got = ReadCredentialFile(dir / "bad");
    ASSERT_FALSE(got) << bad;
    EXPECT_TRUE(got.error().Text().starts_with("While parsing config: (")) << got.error().Text();
  }

  // Opening a directory read-only succeeds; it is the read that fails, so the error begins with
  // "read".
  auto folder = ReadCredentialFile(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().Text(), "read " + dir.path() + ": Is a directory");
}

}  // namespace
}  // namespace corvish::local
