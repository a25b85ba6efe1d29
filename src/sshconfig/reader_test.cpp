/*
 * Tests the reader's text functions against fixed tables: decoding each form a ProxyCommand path
 * can take, recognising the connect command, ssh word splitting, parsing whole configurations into
 * blocks and Include lines, and cutting added stanzas back out. Stanza builds the text add writes
 * for a chosen id, client path and line ending, so a case can vary one of them. Summary and
 * RemoveAdded turn a parse into a single string, so each table row states its whole expected
 * result. Every table runs in a loop that streams the row's input or name with a failure, so a
 * failing row names itself.
 */
#include "sshconfig/reader.h"

#include <gtest/gtest.h>

namespace corvish::sshconfig {
namespace {

std::string Stanza(const std::string& id, const std::string& client = "/home/u/corvish",
                   const std::string& eol = "\n") {
  return eol + "Host " + id + eol + "    HostName " + id + eol + "    User root" + eol +
         "    ProxyCommand " + client + " connect --region-id=r1 --instance-id=" + id +
         " --config-file=/home/u/.corvishconfig" + eol + "    ServerAliveInterval 15" + eol +
         "    TCPKeepAlive no" + eol;
}

// Each row pairs the text as written with the path it must decode to. Example: '/it'\''s/c' is a
// quoted run "/it", an escaped quote outside the quotes, and a quoted run "s/c", giving /it's/c. A
// doubled % collapses both inside quotes and in a verbatim path, and backslashes between double
// quotes stay.
TEST(DecodeProxyPath, EveryFormCorvishWrote) {
  struct Case {
    std::string written, path;
  } cases[] = {
      {"/usr/bin/corvish", "/usr/bin/corvish"},
      {"'/home/a b/corvish'", "/home/a b/corvish"},
      {"'/it'\\''s/c'", "/it's/c"},
      {"'/a'\\\\'b'", "/a\\b"},
      {"'/50%%/c'", "/50%/c"},
      {"/50%%/c", "/50%/c"},
      {"\"/home/a b/corvish\"", "/home/a b/corvish"},  // quoted between double quotes
      {"\"C:\\my tools\\corvish.exe\"", "C:\\my tools\\corvish.exe"},
      {"/home/a b/corvish", "/home/a b/corvish"},  // verbatim
      {"C:\\tools\\corvish.exe.exe", "C:\\tools\\corvish.exe.exe"},
      {"/it's/c", "/it's/c"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeProxyPath(c.written), c.path) << c.written;
}

// The shape must be exact. The options in another order, an empty client path, an empty instance
// id, an instance id holding ';', or no --config-file all give nothing, while an empty
// --config-file value is accepted. In the row with the marker twice, the client path runs up to
// the second " connect --region-id=".
TEST(ParseProxyCall, RecognisesOnlyTheConnectShape) {
  struct Case {
    std::string command;
    std::optional<ProxyCall> call;
  } cases[] = {
      {"/home/u/corvish connect --region-id=r1 --instance-id=i1 --config-file=/home/u/.c",
       ProxyCall{"/home/u/corvish", "r1", "i1", "/home/u/.c"}},
      {"'/home/a b/corvish' connect --region-id=xx-north-1 --instance-id=orra-x.1_2 "
       "--config-file='/home/a b/.c'",
       ProxyCall{"/home/a b/corvish", "xx-north-1", "orra-x.1_2", "/home/a b/.c"}},
      {"\"/home/a b/corvish\" connect --region-id=r1 --instance-id=i1 --config-file=\"/a b\"",
       ProxyCall{"/home/a b/corvish", "r1", "i1", "/a b"}},
      {"/home/a b/corvish connect --region-id=r1 --instance-id=i1 --config-file=/a b",
       ProxyCall{"/home/a b/corvish", "r1", "i1", "/a b"}},
      // The marker inside a verbatim client path.
      {"/x connect --region-id=/c connect --region-id=r1 --instance-id=i1 --config-file=f",
       ProxyCall{"/x connect --region-id=/c", "r1", "i1", "f"}},
      {"/c connect --region-id=r1 --instance-id=i1 --config-file=",
       ProxyCall{"/c", "r1", "i1", ""}},
      {"ssh -W %h:%p jump", std::nullopt},
      {"/c connect --instance-id=i1 --region-id=r1 --config-file=f", std::nullopt},
      {" connect --region-id=r1 --instance-id=i1 --config-file=f", std::nullopt},
      {"/c connect --region-id=r1 --instance-id= --config-file=f", std::nullopt},
      {"/c connect --region-id=r1 --instance-id=i;rm --config-file=f", std::nullopt},
      {"/c connect --region-id=r1 --instance-id=i1", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = ParseProxyCall(c.command);
    // ASSERT rather than EXPECT, so that a row that wrongly gives nothing stops before c.call or
    // got is dereferenced; `continue` skips the field checks when both are nothing.
    ASSERT_EQ(got.has_value(), c.call.has_value()) << c.command;
    if (!got) continue;
    EXPECT_EQ(got->client_path, c.call->client_path) << c.command;
    EXPECT_EQ(got->region_id, c.call->region_id) << c.command;
    EXPECT_EQ(got->instance_id, c.call->instance_id) << c.command;
    EXPECT_EQ(got->config_file, c.call->config_file) << c.command;
  }
}

// Examples: 'c d'e joins into the one word "c de"; a backslash before x is no escape and both
// characters are kept; an unbalanced double quote gives nothing.
TEST(SplitSshWords, AsSshSplitsArguments) {
  using Words = std::vector<std::string>;
  EXPECT_EQ(SplitSshWords("a  b\tc"), Words({"a", "b", "c"}));
  EXPECT_EQ(SplitSshWords("\"a b\" 'c d'e"), Words({"a b", "c de"}));
  EXPECT_EQ(SplitSshWords("a\\ b c # comment"), Words({"a b", "c"}));
  EXPECT_EQ(SplitSshWords("a\\x"), Words({"a\\x"}));
  EXPECT_EQ(SplitSshWords("\"a"), std::nullopt);
}

// One line per block: "line host-words proxy-id added-id|mismatch".
std::string Summary(std::string_view text) {
  // A failed parse becomes "error: " and its text, so the binary-junk row can compare the error
  // message as its summary.
  auto parsed = ParseSshConfig(text);
  if (!parsed) return "error: " + parsed.error().Text();
  std::string out;
  for (const auto& b : parsed->blocks) {
    out += std::to_string(b.line) + (b.is_match ? " match" : "");
    for (const auto& p : b.patterns) out += " " + p;
    out += b.proxy ? " proxy=" + b.proxy->instance_id : "";
    // A block either has an added id or shows its mismatch. A Match block's mismatch is empty,
    // which is why the first row expects "3 match | " with nothing after the bar.
    out += b.added_id ? " added=" + *b.added_id : " | " + b.mismatch;
    out += "\n";
  }
  for (const auto& inc : parsed->includes) {
    out += std::to_string(inc.line) + " include";
    for (const auto& p : inc.patterns) out += " " + p;
    out += "\n";
  }
  return out;
}

TEST(ParseSshConfig, BlocksAndWhatAddWrote) {
  struct Case {
    std::string name, text, summary;
  } cases[] = {
      {"global lines, Match and an added stanza",
       "# mine\nUser me\nMatch host x exec true\n  User y\n" + Stanza("i1"),
       "3 match | \n6 i1 proxy=i1 added=i1\n"},
      {"keywords in any case, with =",
       "host=a b\n  proxycommand=/c connect --region-id=r --instance-id=a --config-file=f\n",
       "1 a b proxy=a | line 1 reads \"host=a b\" where add writes \"Host a\"\n"},
      {"a line added by hand", Stanza("i1") + "    IdentityFile ~/.ssh/k\n",
       "2 i1 proxy=i1 | line 8 (\"    IdentityFile ~/.ssh/k\") is not part of what add writes\n"},
      {"an option changed by hand", "Host i1\n    HostName i1\n    User ubuntu\n",
       "1 i1 | it has no ProxyCommand that runs corvish connect\n"},
      {"a value changed by hand",
       "\nHost i1\n    HostName i1\n    User ubuntu\n    ProxyCommand /c connect --region-id=r "
       "--instance-id=i1 --config-file=f\n    ServerAliveInterval 15\n    TCPKeepAlive no\n",
       "2 i1 proxy=i1 | line 4 reads \"    User ubuntu\" where add writes \"    User root\"\n"},
      {"cut short",
       "Host i1\n    HostName i1\n    User root\n    ProxyCommand /c connect --region-id=r "
       "--instance-id=i1 --config-file=f\n",
       "1 i1 proxy=i1 | it ends at line 4 where add writes \"    ServerAliveInterval 15\"\n"},
      {"ProxyCommand for another instance",
       "Host i1\n    HostName i1\n    User root\n    ProxyCommand /c connect --region-id=r "
       "--instance-id=i2 --config-file=f\n    ServerAliveInterval 15\n    TCPKeepAlive no\n",
       "1 i1 proxy=i2 | line 4 reads \"    ProxyCommand /c connect --region-id=r "
       "--instance-id=i2 --config-file=f\" where add writes \"    ProxyCommand ... connect "
       "--instance-id=i1 ...\"\n"},
      {"CRLF, comments and blank lines after it", Stanza("i1", "/c", "\r\n") + "\r\n# x\r\n",
       "2 i1 proxy=i1 added=i1\n"},
      {"the last line without its line feed", Stanza("i1").substr(0, Stanza("i1").size() - 1),
       "2 i1 proxy=i1 added=i1\n"},
      {"quoted client path", Stanza("i1", "'/a b/it'\\''s'"), "2 i1 proxy=i1 added=i1\n"},
      {"Include lines", "Include a \"b c\"\nHost x\n  Include ~/d\n",
       "2 x | it has no ProxyCommand that runs corvish connect\n1 include a b c\n3 include ~/d\n"},
      {"binary junk", std::string("Host a\n\x01\x02\0zz", 12),
       "error: line 2 holds a NUL byte: this is not a text file"},
  };
  for (const auto& c : cases) EXPECT_EQ(Summary(c.text), c.summary) << c.name;
}

// A block whose added_id is empty compares unequal to any id, so a stanza edited by hand is never
// chosen for removal.
std::string RemoveAdded(std::string_view text, std::string_view id) {
  auto parsed = ParseSshConfig(text);
  if (!parsed) return "error";
  std::vector<const SshBlock*> blocks;
  for (const auto& b : parsed->blocks) {
    if (b.added_id == id) blocks.push_back(&b);
  }
  return WithoutBlocks(text, blocks);
}

// In "between others" the stanza's own leading blank line goes but the blank line the text puts
// before Host b stays. With the leading newline cut off by substr(1), only the six lines go.
// "edited by hand" is kept whole because its added_id is empty, and in "every stanza" both i1
// stanzas go, quoted path or not, while i2's stays with its blank line.
TEST(WithoutBlocks, KeepsEveryOtherByte) {
  // The same CRLF block on both sides checks that exactly the CRLF stanza and its CRLF blank line
  // are removed between them.
  const std::string crlf_other = "Host a\r\n  User x\r\n";
  struct Case {
    std::string name, text, after;
  } cases[] = {
      {"a file add created", Stanza("i1"), ""},
      {"between others", "Host a\n  User x\n" + Stanza("i1") + "\nHost b\n  User y\n",
       "Host a\n  User x\n\nHost b\n  User y\n"},
      {"every stanza for the id, no other", Stanza("i1") + Stanza("i2") + Stanza("i1", "'/x y'"),
       Stanza("i2")},
      {"CRLF", crlf_other + Stanza("i1", "/c", "\r\n") + crlf_other, crlf_other + crlf_other},
      {"Match before, comment after", "Match all\n  ForwardAgent no\n" + Stanza("i1") + "# note\n",
       "Match all\n  ForwardAgent no\n# note\n"},
      {"no blank line before", "Host a\n" + Stanza("i1").substr(1), "Host a\n"},
      {"no line feed at the end", "# x\n" + Stanza("i1").substr(0, Stanza("i1").size() - 1),
       "# x\n"},
      {"edited by hand", Stanza("i1") + "    Port 2222\n", Stanza("i1") + "    Port 2222\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(RemoveAdded(c.text, "i1"), c.after) << c.name;
}

}  // namespace
}  // namespace corvish::sshconfig
