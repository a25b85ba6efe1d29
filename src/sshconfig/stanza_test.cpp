/*
 * Pins the exact stanza text, both quoting functions row by row, the executable suffix, the
 * wording of each refusal, and a round trip: every accepted path, rendered in both quotings, must
 * parse back through ParseSshConfig to the same values.
 */
#include "sshconfig/stanza.h"

#include <gtest/gtest.h>

#include "sshconfig/reader.h"

namespace corvish::sshconfig {
namespace {

TEST(Stanza, ExactText) {
  // All four values are plain, so nothing is quoted; the text starts with the blank line.
  EXPECT_EQ(RenderStanza({"i1", "r1", "/home/u/corvish", "/home/u/.corvishconfig"},
                         CommandQuoting::kShell),
            "\n"
            "Host i1\n"
            "    HostName i1\n"
            "    User root\n"
            "    ProxyCommand /home/u/corvish connect --region-id=r1 --instance-id=i1 "
            "--config-file=/home/u/.corvishconfig\n"
            "    ServerAliveInterval 15\n"
            "    TCPKeepAlive no\n");
}

// A forward-slash path stays bare, but a backslash forces quotes. A trailing backslash is doubled
// before the closing quote, and %h%% becomes %%h%%%%.
TEST(Stanza, WindowsCommandWords) {
  struct Case {
    std::string path, want;
  } cases[] = {
      {"C:/Users/u/corvish.exe", "C:/Users/u/corvish.exe"},
      {"", ""},
      {"C:\\Users\\u\\corvish.exe", "\"C:\\Users\\u\\corvish.exe\""},
      {"C:\\Program Files\\corvish\\", "\"C:\\Program Files\\corvish\\\\\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},
      {"=x", "\"=x\""},
      {"C:\\p%h%%", "\"C:\\p%%h%%%%\""},
      {"C:\\a&b|c", "\"C:\\a&b|c\""},
      {"C:\\Users\\Jos\xC3\xA9", "\"C:\\Users\\Jos\xC3\xA9\""},
  };
  for (const auto& c : cases) EXPECT_EQ(WindowsCommandWord(c.path), c.want) << c.path;
}

TEST(Stanza, ProxyCommandWords) {
  struct Case {
    std::string path, want;
  } cases[] = {
      {"/home/u/corvish", "/home/u/corvish"},
      {"/opt/a-b_c.d/x+y,z:w@v=u", "/opt/a-b_c.d/x+y,z:w@v=u"},
      {"", ""},
      {"/home/a b/corvish", "'/home/a b/corvish'"},
      {"=x", "'=x'"},
      {"#x", "'#x'"},
      {"~/x", "'~/x'"},
      {"/it's", "'/it'\\''s'"},
      {"'", "\\'"},
      {"''", "\\'\\'"},
      {"/a\\b", "'/a'\\\\'b'"},
      {"\\'", "\\\\\\'"},
      {"/p%h%%", "'/p%%h%%%%'"},
      {"/x$(touch PWNED)", "'/x$(touch PWNED)'"},
      {"/`id`", "'/`id`'"},
      {"/q\"x", "'/q\"x'"},
      {"/caf\xC3\xA9", "'/caf\xC3\xA9'"},
      {"/a*b?[c]{d}", "'/a*b?[c]{d}'"},
      {"/a;b|c&d<e>f", "'/a;b|c&d<e>f'"},
  };
  for (const auto& c : cases) EXPECT_EQ(ShellCommandWord(c.path), c.want) << c.path;

  // The stanza quotes each path by the rules of whatever runs the command.
  const StanzaArgs args{"i1", "r1", "/home/a b/corvish", "/k/it's"};
  // Under Windows quoting the ' in /k/it's stays as it is between double quotes.
  EXPECT_NE(RenderStanza(args, CommandQuoting::kShell)
                .find("    ProxyCommand '/home/a b/corvish' connect --region-id=r1 "
                      "--instance-id=i1 --config-file='/k/it'\\''s'\n"),
            std::string::npos);
  EXPECT_NE(RenderStanza(args, CommandQuoting::kWindows)
                .find("    ProxyCommand \"/home/a b/corvish\" connect --region-id=r1 "
                      "--instance-id=i1 --config-file=\"/k/it's\"\n"),
            std::string::npos);
}

// "-p C:\...\corvish.exe" must not become corvish.exe.exe, which ssh cannot start.
TEST(Stanza, ExecutableSuffixOnce) {
  struct Case {
    const char* path;
    const char* suffix;
    const char* want;
  } cases[] = {
      {"C:\\Program Files\\corvish\\corvish", ".exe", "C:\\Program Files\\corvish\\corvish.exe"},
      {"C:\\Program Files\\corvish\\corvish.exe", ".exe",
       "C:\\Program Files\\corvish\\corvish.exe"},
      {"C:\\tools\\CORVISH.EXE", ".exe", "C:\\tools\\CORVISH.EXE"},
      {"C:\\tools\\corvish.exe.bak", ".exe", "C:\\tools\\corvish.exe.bak.exe"},
      {"exe", ".exe", "exe.exe"},
      {"/usr/bin/corvish", "", "/usr/bin/corvish"},
  };
  for (const auto& c : cases) EXPECT_EQ(WithExecutableSuffix(c.path, c.suffix), c.want) << c.path;
}

// Non-ASCII bytes, shell metacharacters in a path and an empty config file are all accepted.
// Refusal messages quote the value with escapes such as \n, \x7f and \x00; std::string("r\0", 2)
// keeps the NUL so the region check sees it.
TEST(Stanza, UnsafeValuesAreRefused) {
  const StanzaArgs good{"i1", "r1", "/c", "/f"};
  EXPECT_TRUE(CheckStanzaArgs(good));
  EXPECT_TRUE(CheckStanzaArgs({"i1", "r1", "/a b/c\xc3\xa9", "/f"}));
  EXPECT_TRUE(CheckStanzaArgs({"i-1.x_Y", "xx-north-1", "/$(x) '\\%", ""}));
  const std::string rule = R"( may only hold ASCII letters, digits, ".", "_" and "-")";
  struct Case {
    StanzaArgs args;
    std::string want;
  } cases[] = {
      {{"a\nb", "r1", "/c", "/f"}, "instance id \"a\\nb\"" + rule},
      {{"a b", "r1", "/c", "/f"}, "instance id \"a b\"" + rule},
      {{"*", "r1", "/c", "/f"}, "instance id \"*\"" + rule},
      {{"i%h", "r1", "/c", "/f"}, "instance id \"i%h\"" + rule},
      {{"i1", "r\r", "/c", "/f"}, "region id \"r\\r\"" + rule},
      {{"i1", "r1$(touch PWNED)", "/c", "/f"}, "region id \"r1$(touch PWNED)\"" + rule},
      {{"i1", "r1 -oProxyCommand=x", "/c", "/f"}, "region id \"r1 -oProxyCommand=x\"" + rule},
      {{"i1", "r'1", "/c", "/f"}, "region id \"r'1\"" + rule},
      {{"i1", "r1", "", "/f"}, "proxy client path is empty"},
      {{"i1", "r1", "-x", "/f"}, "proxy client path \"-x\" may not start with \"-\""},
      {{"i1", "r1", "/c\t", "/f"},
       "proxy client path \"/c\\t\" contains a line break or another control character"},
      {{"i1", "r1", "/c", "/f\x7f"},
       "credential config file path \"/f\\x7f\" contains a line break or another control "
       "character"},
      {{"", "r1", "/c", "/f"}, "instance id is empty"},
      {{"i1", std::string("r\0", 2), "/c", "/f"}, "region id \"r\\x00\"" + rule},
  };
  for (const auto& c : cases) {
    auto got = CheckStanzaArgs(c.args);
    // ASSERT so that the error of a value that was wrongly accepted is never read.
    ASSERT_FALSE(got) << c.want;
    EXPECT_EQ(got.error().Text(), c.want);
  }
}

// Whatever add writes, list and remove read back as the same values: every path CheckStanzaArgs
// lets through, in both quotings.
TEST(Stanza, ReadsBackWhatItWrote) {
  // Every path here passes CheckStanzaArgs, and each mixes the characters that need quoting in at
  // least one quoting.
  const std::string paths[] = {
      "/home/u/corvish",
      "/home/a b/corvish",
      "/k/it's",
      "C:\\Program Files\\corvish\\corvish.exe",
      "/trailing\\",
      "/q\"uote\"d",
      "/100%/%h%%",
      "/$(touch PWNED)`id`;|&<>",
      "=starts-with-equals",
      "/caf\xc3\xa9/\xe2\x82\xac",
      "/#hash/ 'mixed' \"quotes\" \\",
  };
  for (CommandQuoting quoting : {CommandQuoting::kShell, CommandQuoting::kWindows}) {
    for (const std::string& path : paths) {
      // The ids use every non-alphanumeric character a plain name allows.
      const StanzaArgs args{"i-1.x_Y", "xx-north-1", path, path + "/creds"};
      ASSERT_TRUE(CheckStanzaArgs(args)) << path;
      auto parsed = ParseSshConfig(RenderStanza(args, quoting));
      ASSERT_TRUE(parsed) << path;
      ASSERT_EQ(parsed->blocks.size(), 1u) << path;
      const SshBlock& block = parsed->blocks[0];
      // On failure the block's mismatch is printed to show which line differed.
      EXPECT_EQ(block.added_id, std::optional<std::string>(args.InstanceId))
          << path << ": " << block.mismatch;
      ASSERT_TRUE(block.proxy) << path;
      EXPECT_EQ(block.proxy->client_path, args.ClientPath);
      EXPECT_EQ(block.proxy->config_file, args.ConfigFile);
      EXPECT_EQ(block.proxy->region_id, args.RegionId);
      EXPECT_EQ(block.proxy->instance_id, args.InstanceId);
      EXPECT_TRUE(NamesHost(block, args.InstanceId));
    }
  }
}

}  // namespace
}  // namespace corvish::sshconfig
