/*
 * Pins the exact text RenderStanza produces, its quoting of paths that contain a blank, and the
 * exact message CheckStanzaArgs gives for each kind of refused value.
 */
#include "app/ssh_stanza.h"

#include <gtest/gtest.h>

namespace corvish::app {
namespace {

TEST(Stanza, ExactText) {
  // Every line is compared, so any change in wording, indentation or line count fails here.
  EXPECT_EQ(RenderStanza({"i1", "r1", "/home/u/corvish", "/home/u/.corvishconfig"}),
            "\n"
            "Host i1\n"
            "    HostName i1\n"
            "    User root\n"
            "    ProxyCommand /home/u/corvish connect --region-id=r1 --instance-id=i1 "
            "--config-file=/home/u/.corvishconfig\n"
            "    ServerAliveInterval 15\n"
            "    TCPKeepAlive no\n");
}

TEST(Stanza, PathsWithBlanksAreQuoted) {
  // Both paths contain a blank, so both are quoted.
  std::string stanza = RenderStanza({"i1", "r1", "/home/a b/corvish", "/home/a b/.corvishconfig"});
  EXPECT_NE(stanza.find("    ProxyCommand \"/home/a b/corvish\" connect --region-id=r1 "
                        "--instance-id=i1 --config-file=\"/home/a b/.corvishconfig\"\n"),
            std::string::npos)
      << stanza;
  // Only the path with a blank is quoted.
  stanza = RenderStanza({"i1", "r1", "/opt/corvish", "/home/a b/c"});
  EXPECT_NE(stanza.find("ProxyCommand /opt/corvish connect"), std::string::npos) << stanza;
}

TEST(Stanza, ControlCharactersAreRefused) {
  const StanzaArgs good{"i1", "r1", "/c", "/f"};
  EXPECT_TRUE(CheckStanzaArgs(good));
  // Accepts a blank and bytes above 0x7F.
  EXPECT_TRUE(CheckStanzaArgs({"i1", "r1", "/a b/c\xc3\xa9", "/f"}));
  // Each case has one bad value, with the full message expected. The value appears escaped by
  // text::Quote, and the NUL case is built with an explicit length because a literal would stop at
  // the NUL.
  struct Case {
    StanzaArgs args;
    const char* want;
  } cases[] = {
      {{"a\nb", "r1", "/c", "/f"},
       "instance id \"a\\nb\" contains a line break or another control character"},
      {{"i1", "r\r", "/c", "/f"},
       "region id \"r\\r\" contains a line break or another control character"},
      {{"i1", "r1", "/c\t", "/f"},
       "proxy client path \"/c\\t\" contains a line break or another control character"},
      {{"i1", "r1", "/c", "/f\x7f"},
       "credential config file path \"/f\\x7f\" contains a line break or another control "
       "character"},
      {{"", "r1", "/c", "/f"}, "instance id is empty"},
      {{"i1", std::string("r\0", 2), "/c", "/f"},
       "region id \"r\\x00\" contains a line break or another control character"},
  };
  for (const auto& c : cases) {
    auto got = CheckStanzaArgs(c.args);
    // ASSERT stops this case before got.error() is read on an unexpected success.
    ASSERT_FALSE(got) << c.want;
    EXPECT_EQ(got.error().Text(), c.want);
  }
}

}  // namespace
}  // namespace corvish::app
