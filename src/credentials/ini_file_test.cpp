#include "credentials/ini_file.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/peers.h"

namespace corvish::credentials {
namespace {

using std::string_literals::operator""s;

// The section of the entries before the first header.
constexpr const char* kDefault = IniFile::kDefaultSection;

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
  EXPECT_EQ(*f->Value(kDefault, "top"), "level");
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
       std::vector<std::string>{"empty", "indented", kDefault, long_name.substr(0, 49), "last"}) {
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

// The same section comes first even for a key that names itself, and only the entries before
// the first header stand in for what a section lacks: a section named [DEFAULT] does not.
TEST(IniFile, ReferencesToTheKeyItselfAndToTheDefaultSection) {
  auto f = IniFile::Parse(
      "a = top\n"
      "b = top b\n"
      "[DEFAULT]\n"
      "a = named\n"
      "c = named c\n"
      "[s]\n"
      "a = %(a)s\n"
      "grow = x%(grow)s\n"
      "others = %(b)s, %(c)s\n");
  ASSERT_TRUE(f) << f.error().Text();
  EXPECT_EQ(*f->Value("s", "a"), "%(a)s");
  // Every one of the 99 replacements takes the key's own value.
  EXPECT_EQ(*f->Value("s", "grow"), std::string(100, 'x') + "%(grow)s");
  EXPECT_EQ(*f->Value("s", "others"), "top b, %(c)s");
  EXPECT_EQ(*f->Value("DEFAULT", "a"), "named");
  EXPECT_EQ(*f->Value(kDefault, "a"), "top");
  EXPECT_FALSE(f->HasKey(kDefault, "c"));
}

TEST(IniFile, LoadReportsTheFileAndLine) {
  auto missing = IniFile::Load("/nonexistent/credentials");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "open /nonexistent/credentials: No such file or directory");
  auto bad = IniFile::Parse("[default]\ntype = sts\nno delimiter here\n");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "line 3: not a [section] or a key = value entry");
}

// The longest line read whole, without its "\n".
constexpr size_t kMaxLine = (1 << 20) - 1;

// Text read both from a string and from a file: both readers must answer alike.
class IniText : public ::testing::Test {
 protected:
  std::array<Result<IniFile>, 2> Read(const std::string& text) {
    test::WriteFile(Path(), text);
    return {IniFile::Parse(text), IniFile::Load(Path())};
  }
  // An error as Parse words it: the file's "PATH:" becomes "line ".
  std::string ErrorText(const Result<IniFile>& f) {
    std::string text = f.error().Text();
    if (text.starts_with(Path() + ":")) text.replace(0, Path().size() + 1, "line ");
    return text;
  }
  std::string Path() { return dir_ / "credentials"; }

  test::TempDir dir_;
};

TEST_F(IniText, Entries) {
  const std::string at_limit(kMaxLine - 4, 'x');
  const std::string bom = "\xEF\xBB\xBF";
  struct Case {
    std::string text, section, key;
    std::optional<std::string> want;  // nullopt: no such key
  } cases[] = {
      // Comment lines, indented or not; "#" is a comment only at the start.
      {"; a = 1\n", kDefault, "; a", std::nullopt},
      {"\t# a = 1\n", kDefault, "# a", std::nullopt},
      {"a = b # c\n", kDefault, "a", "b # c"},
      // An inline ";" comment needs a blank before it.
      {"a = b ; c\n", kDefault, "a", "b"},
      {"a = b\t;c\n", kDefault, "a", "b"},
      {"a = b;c\n", kDefault, "a", "b;c"},
      {"a =;c\n", kDefault, "a", ";c"},
      {"a = ;c\n", kDefault, "a", ""},
      // Blanks around names and values go, those inside stay.
      {" \t a b \v= \f c  d \n", kDefault, "a b", "c  d"},
      // The first "=" or ":" separates.
      {"a: b = c\n", kDefault, "a", "b = c"},
      {"a = http://h:1/\n", kDefault, "a", "http://h:1/"},
      {"= v\n", kDefault, "", "v"},
      // An indented line is an entry of its own, not more of the value above.
      {"a = 1\n  b = 2\n", kDefault, "a", "1"},
      {"a = 1\n  b = 2\n", kDefault, "b", "2"},
      // Line ends: CR LF, and a lone CR that is text.
      {"[s]\r\na = 1\r\n", "s", "a", "1"},
      {"a = b\rc = d\n", kDefault, "a", "b\rc = d"},
      // A byte order mark is skipped on the first line only.
      {bom + "[s]\na = 1\n", "s", "a", "1"},
      {"a = 1\n" + bom + "b = 2\n", kDefault, bom + "b", "2"},
      // Headers: what follows "]" is ignored, blanks inside are kept, [] is the default.
      {"[s] ; c\na = 1\n", "s", "a", "1"},
      {"[s]junk\na = 1\n", "s", "a", "1"},
      {"[s;t]\na = 1\n", "s;t", "a", "1"},
      {"[ s ]\na = 1\n", " s ", "a", "1"},
      {"[s]\n[]\na = 1\n", kDefault, "a", "1"},
      // [DEFAULT] is a section of its own.
      {"a = 1\n[DEFAULT]\na = 2\n", kDefault, "a", "1"},
      {"a = 1\n[DEFAULT]\na = 2\n", "DEFAULT", "a", "2"},
      {"[DEFAULT]\na = 2\n", kDefault, "a", std::nullopt},
      {"[" + std::string(300, 's') + "]\na = 1\n", std::string(49, 's'), "a", "1"},
      // Duplicates: the last value wins, sections of one name merge.
      {"a = 1\na = 2\n", kDefault, "a", "2"},
      {"[s]\na = 1\n[t]\n[s]\nb = 2\n", "s", "a", "1"},
      // Matching quotes around a value go.
      {"a = ' x '\n", kDefault, "a", " x "},
      {"a = \"x'\n", kDefault, "a", "\"x'"},
      {"a = \"\n", kDefault, "a", "\""},
      // A line as long as allowed is read whole; blanks past the limit are trimmed as usual.
      {"a = " + at_limit + "\n", kDefault, "a", at_limit},
      {"a = v" + std::string(kMaxLine, ' ') + "\r\nb = 2\n", kDefault, "a", "v"},
  };
  for (const auto& c : cases) {
    std::string label = c.text.substr(0, 40);
    for (const auto& f : Read(c.text)) {
      ASSERT_TRUE(f) << label << ": " << f.error().Text();
      std::optional<std::string> got;
      if (auto v = f->Value(c.section, c.key)) got = *v;
      EXPECT_EQ(got, c.want) << label;
    }
  }
}

TEST_F(IniText, SectionsWithoutEntries) {
  struct Case {
    std::string text, section;
  } cases[] = {
      {"[s] ; c\n", "s"},
      {"\xEF\xBB\xBF[s]", "s"},
      {"[s]\r\n", "s"},
      {"a = 1\n[" + std::string(300, 's') + "]\n", std::string(49, 's')},
  };
  for (const auto& c : cases) {
    for (const auto& f : Read(c.text)) {
      ASSERT_TRUE(f) << c.text;
      EXPECT_TRUE(f->HasSection(c.section)) << c.text;
    }
  }
}

TEST_F(IniText, Errors) {
  const std::string not_entry = "not a [section] or a key = value entry";
  const std::string too_long = "longer than 1048575 bytes";
  struct Case {
    std::string text, want;
  } cases[] = {
      {"a\n", "line 1: " + not_entry},
      {"[s]\na ;= b\n", "line 2: " + not_entry},  // the comment comes before the "="
      {"a = 1\n[s\n", "line 2: " + not_entry},
      {"[s ;]\n", "line 1: " + not_entry},
      {"a = 1\r\n\r\nno separator\r\n", "line 3: " + not_entry},
      // Lines count as they are in the file, however long.
      {"a = " + std::string(kMaxLine - 4, 'x') + "\nb\n", "line 2: " + not_entry},
      // The rest of an overlong line is never read as a line of its own.
      {"a = " + std::string(kMaxLine - 3, 'x') + "\n", "line 1: " + too_long},
      {"a = " + std::string(kMaxLine - 4, 'x') + "evil = 1\n", "line 1: " + too_long},
      {"[s]\na = " + std::string(2 * kMaxLine, 'x') + " ; c", "line 2: " + too_long},
  };
  for (const auto& c : cases) {
    for (const auto& f : Read(c.text)) {
      ASSERT_FALSE(f) << c.text.substr(0, 40);
      EXPECT_EQ(ErrorText(f), c.want) << c.text.substr(0, 40);
    }
  }
}

TEST_F(IniText, NulBytes) {
  // A string ends at its first NUL; in a file, a NUL ends the text of its line only.
  const std::string text = "a = 1\0junk\n[s]\nb = 2\n"s;
  auto [parsed, loaded] = Read(text);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->Value(kDefault, "a").value_or(""), "1");
  EXPECT_FALSE(parsed->HasSection("s"));
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->Value(kDefault, "a").value_or(""), "1");
  EXPECT_EQ(loaded->Value("s", "b").value_or(""), "2");
  // However long the rest of that line is.
  test::WriteFile(Path(), "a = 1\0"s + std::string(200000, 'x') + "\n[empty]\n");
  auto long_rest = IniFile::Load(Path());
  ASSERT_TRUE(long_rest) << long_rest.error().Text();
  EXPECT_EQ(long_rest->Value(kDefault, "a").value_or(""), "1");
  EXPECT_TRUE(long_rest->HasSection("empty"));
}

TEST_F(IniText, LoadReportsAnUnreadableFile) {
  auto f = IniFile::Load(dir_.path());
  ASSERT_FALSE(f);
  EXPECT_NE(f.error().Text().find(dir_.path()), std::string::npos) << f.error().Text();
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
