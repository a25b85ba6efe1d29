/*
 * Checks the form-style QueryEscape against PercentEncode, the mark replacements on raw text, and
 * the byte-order Sorter that keeps keys and values paired.
 */
#include "signing/encoding.h"

#include <gtest/gtest.h>

#include "common/query_escape.h"
#include "signing/sorter.h"

namespace corvish::signing {
namespace {

// The two columns differ only for a space, "+" versus "%20". A literal "+" is escaped to "%2B"
// first, so the later mark replacement never turns it into a space.
TEST(Encoding, QueryEscapeAndPercentEncode) {
  struct Case {
    std::string in, query, percent;
  } cases[] = {
      {"", "", ""},
      {"AZaz09-_.~", "AZaz09-_.~", "AZaz09-_.~"},
      {"x y", "x+y", "x%20y"},
      {"a+b", "a%2Bb", "a%2Bb"},
      {"1*~", "1%2A~", "1%2A~"},
      {"a b/c~*", "a+b%2Fc~%2A", "a%20b%2Fc~%2A"},
      {"=&%?#", "%3D%26%25%3F%23", "%3D%26%25%3F%23"},
      {"%7E", "%257E", "%257E"},  // an escaped percent sign is not mistaken for "~"
      {"\xC3\xA9\xE4\xB8\xAD", "%C3%A9%E4%B8%AD", "%C3%A9%E4%B8%AD"},
      {std::string("\0\x7f\xff", 3), "%00%7F%FF", "%00%7F%FF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::QueryEscape(c.in), c.query) << c.in;
    EXPECT_EQ(PercentEncode(c.in), c.percent) << c.in;
  }
}

TEST(Encoding, MarkReplacementsWorkOnRawText) {
  // Paths and query keys get only these three replacements, nothing else escaped.
  EXPECT_EQ(ToRfc3986Marks("/a b/+/*/%7E/%7e"), "/a b/%20/%2A/~/%7e");
}

// Uppercase keys sort before lowercase ones and high bytes sort last. Swap moves a key and its
// value together, as the check of Vals[0] shows.
TEST(Sorter, OrdersByBytesKeepingPairsTogether) {
  Sorter s = newSorter({{"b", "2"}, {"a", "1"}, {"B", "3"}, {"ab", "4"}, {"\xC3\xA9", "5"}});
  s.Sort();
  EXPECT_EQ(s.Keys, (std::vector<std::string>{"B", "a", "ab", "b", "\xC3\xA9"}));
  EXPECT_EQ(s.Vals, (std::vector<std::string>{"3", "1", "4", "2", "5"}));
  EXPECT_EQ(s.Len(), 5u);
  s.Swap(0, 4);
  EXPECT_EQ(s.Keys[0], "\xC3\xA9");
  EXPECT_EQ(s.Vals[0], "5");
}

}  // namespace
}  // namespace corvish::signing
