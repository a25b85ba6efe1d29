#include "credentials/ini_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvish::credentials {
namespace {

TEST(IniFile, SectionsEntriesAndComments) {
  auto f = IniFile::Parse(
      "top = level\n"
      "; a comment\n"
      "# another\n"
      "[default]\n"
      "type = access_key\n"
      "Key: Colon Value  \n"
      "long = " +
      std::string(5000, 'x') +
      "\n"
      "quoted = \"with spaces \"\n"
      "[Other]\n"
      "type=sts\n");
  ASSERT_TRUE(f) << f.error().Text();
  EXPECT_EQ(*f->Value("default", "type"), "access_key");
  EXPECT_EQ(*f->Value("default", "Key"), "Colon Value");
  EXPECT_EQ(f->Value("default", "long")->size(), 5000u);
  EXPECT_EQ(*f->Value("default", "quoted"), "with spaces ");
  EXPECT_EQ(*f->Value("Other", "type"), "sts");
  EXPECT_EQ(*f->Value("DEFAULT", "top"), "level");
  EXPECT_FALSE(f->HasKey("default", "key"));  // names are case-sensitive
  EXPECT_EQ(f->HasSection("other").error().Text(), "section \"other\" does not exist");
  EXPECT_EQ(f->Value("default", "nope").error().Text(),
            "error when getting key of section \"default\": key \"nope\" not exists");
}

TEST(IniFile, SectionsWithoutEntriesExist) {
  const std::string long_name(60, 's');
  auto f = IniFile::Parse("[empty]\n  [indented]\n[]\n[" + long_name + "]\n[last]");
  ASSERT_TRUE(f) << f.error().Text();
  for (const std::string& name :
       std::vector<std::string>{"empty", "indented", "DEFAULT", long_name.substr(0, 49), "last"}) {
    EXPECT_TRUE(f->HasSection(name)) << name;
  }
  EXPECT_FALSE(f->HasKey("empty", "type"));
  // Not headers: a comment, and a bracket that an inline comment cuts off.
  auto g = IniFile::Parse("; [commented]\n[cut ;]\n");
  EXPECT_FALSE(g);
  auto h = IniFile::Parse("; [commented]\n");
  ASSERT_TRUE(h);
  EXPECT_FALSE(h->HasSection("commented"));
}

TEST(IniFile, References) {
  auto f = IniFile::Parse(
      "base = /home/u\n"
      "[default]\n"
      "dir = %(base)s/keys\n"
      "file = %(dir)s/k.pem and %(dir)s\n"
      "self = %(self)s\n"
      "missing = %(nope)s!\n"
      "base = local\n"
      "local = %(base)s\n"
      "loop = %(twice)s\n"
      "twice = %(again)s%(again)s\n"
      "again = %(twice)s\n");
  ASSERT_TRUE(f);
  EXPECT_EQ(*f->Value("default", "dir"), "local/keys");
  EXPECT_EQ(*f->Value("default", "file"), "local/keys/k.pem and local/keys");
  EXPECT_EQ(*f->Value("default", "self"), "%(self)s");
  EXPECT_EQ(*f->Value("default", "missing"), "%(nope)s!");
  EXPECT_EQ(*f->Value("default", "local"), "local");  // the same section comes first
  // A cycle that doubles the text stops at a bounded size instead of eating memory.
  auto loop = f->Value("default", "loop");
  ASSERT_TRUE(loop);
  EXPECT_LE(loop->size(), 1u << 20);
  EXPECT_TRUE(loop->starts_with("%("));
}

TEST(IniFile, LoadReportsTheFileAndLine) {
  auto missing = IniFile::Load("/nonexistent/credentials");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "open /nonexistent/credentials: No such file or directory");
  auto bad = IniFile::Parse("[default]\ntype = sts\nno delimiter here\n");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "line 3: not a [section] or a key = value entry");
}

TEST(ParseInteger, SignsAndBasePrefixes) {
  struct Case {
    const char* in;
    std::optional<int64_t> want;
  } cases[] = {
      {"0", 0},
      {"42", 42},
      {"-42", -42},
      {"+7", 7},
      {"0x10", 16},
      {"0X1f", 31},
      {"0o17", 15},
      {"017", 15},
      {"0b101", 5},
      {"-0x10", -16},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"ten", std::nullopt},
      {"", std::nullopt},
      {"0x", std::nullopt},
      {"08", std::nullopt},
      {"1.5", std::nullopt},
      {" 1", std::nullopt},
      {"0b2", std::nullopt},
      {"-", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseInteger(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace corvish::credentials
