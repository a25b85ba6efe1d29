// `list` and `remove` end to end, on hand-written ssh configurations and on stanzas written by
// `add`; ssh itself checks that a configuration stays valid after a removal.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/frontend/corvish_runner.h"

namespace corvish::frontend_test {
namespace {

using test::ReadFile;
using test::WriteFile;

// Ends every line with eol, the last one too, so {"a", "b"} with "\r\n" gives "a\r\nb\r\n" and an
// empty list gives an empty string. The tests build CRLF files this way to check that line ends
// survive.
std::string Lines(std::initializer_list<std::string> lines, const std::string& eol = "\n") {
  std::string out;
  for (const auto& line : lines) out += line + eol;
  return out;
}

// A stanza as an older corvish wrote it: client path between double quotes, or verbatim.
std::string OldStanza(const std::string& id, const std::string& client) {
  // Region r0 and credentials "/etc/old config" are fixed. `client` goes to Stanza as given, so a
  // caller that wants the quoted form passes the quotes itself, as the q1 stanza does.
  return Stanza(id, "r0", client, "/etc/old config");
}

// Splits a row of list output into columns at runs of two or more spaces, so a single space inside
// a value stays in its column. For "a  b c   d", the first gap is at 1 and gives "a". The next
// word starts at 3 and its gap is at 6, which gives "b c". From 9 no gap is left, so the rest,
// "d", is pushed. An empty line gives no words.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < line.size()) {
    size_t gap = line.find("  ", i);
    if (gap == std::string::npos) gap = line.size();
    out.push_back(line.substr(i, gap - i));
    i = line.find_first_not_of(' ', gap);
    if (i == std::string::npos) break;
  }
  return out;
}

// Gives one row per newline-ended line of `out`, each split by Words. The header line is a row
// too, so a size of 2 means the header and one host. A final newline adds no empty row.
std::vector<std::vector<std::string>> Rows(const std::string& out) {
  std::vector<std::vector<std::string>> rows;
  size_t i = 0;
  while (i < out.size()) {
    size_t nl = out.find('\n', i);
    rows.push_back(Words(out.substr(i, nl - i)));
    i = nl + 1;
  }
  return rows;
}

// Keeps the permission bits and the setuid, setgid and sticky bits, and drops the file type. A
// failed stat records a test failure and returns 0 from the zeroed struct.
unsigned Mode(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Two stanzas come from add, one with a client path holding a space. Two are appended in older
// forms, and one sits in a CRLF file reached through Include. The Host gw block and the Match
// block's ProxyCommand are not corvish stanzas and give no row. RUNNABLE follows the client file:
// yes for ~/corvish written 0755, not-executable for ~/plain written 0644, and missing for paths
// that do not exist.
TEST(List, StanzasFromEveryFileAndEveryCorvishVersion) {
  Home home;
  WriteFile(home / "corvish", "#!/bin/sh\n", 0755);
  WriteFile(home / "plain", "", 0644);
  test::RunCommand({"mkdir", home / ".ssh/config.d"});
  WriteFile(home / ".ssh/config",
            Lines({"# my hosts", "Host gw", "    User me", "Match host x exec true",
                   "    ProxyCommand ssh -W %h:%p gw", "Include config.d/*"}));
  WriteFile(home / ".ssh/config.d/orra",
            Lines({"Host o1",
                   "    ProxyCommand " + home.path() +
                       "/plain connect --region-id=r2 --instance-id=o1 "
                       "--config-file=/k",
                   "    IdentityFile ~/.ssh/k"},
                  "\r\n"));
  // Each add appends after the six lines written above. As the dry run in the Remove test shows, a
  // stanza is an empty line and six more. So the Host lines land on 8 and 15, and those of the two
  // old stanzas appended next land on 22 and 29.
  ASSERT_EQ(home.Run({"add", "-i", "i1", "-r", "r1"}).exit_code, 0);
  ASSERT_EQ(home.Run({"add", "-i", "i2", "-r", "r1", "-p", "~/my tools/corvish"}).exit_code, 0);
  std::string config = ReadFile(home / ".ssh/config");
  config += OldStanza("q1", "\"/opt/my tools/corvish\"") + OldStanza("v1", "/opt/a b/corvish");
  WriteFile(home / ".ssh/config", config);

  auto r = home.Run({"list"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::string cfg = home.path() + "/.ssh/config:";
  // The o1 row comes first: the Include line sits above every appended stanza, so its file is
  // listed where it is read. WHERE names the file and the line of each Host line.
  std::vector<std::vector<std::string>> want = {
      {"HOST", "INSTANCE", "REGION", "CREDENTIALS", "CLIENT", "RUNNABLE", "WHERE"},
      {"o1", "o1", "r2", "/k", home / "plain", "not-executable",
       home.path() + "/.ssh/config.d/orra:1"},
      {"i1", "i1", "r1", home / ".corvishconfig", home / "corvish", "yes", cfg + "8"},
      {"i2", "i2", "r1", home / ".corvishconfig", "\"" + home.path() + "/my tools/corvish\"",
       "missing", cfg + "15"},
      {"q1", "q1", "r0", "\"/etc/old config\"", "\"/opt/my tools/corvish\"", "missing", cfg + "22"},
      {"v1", "v1", "r0", "\"/etc/old config\"", "\"/opt/a b/corvish\"", "missing", cfg + "29"},
  };
  EXPECT_EQ(Rows(r.out), want) << r.out;

  // With -s only that file is read, and it holds no Include, so just the header and o1 remain.
  r = home.Run({"list", "-s", "~/.ssh/config.d/orra"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(Rows(r.out).size(), 2u) << r.out;
}

TEST(List, NothingToList) {
  Home home;
  // A ProxyCommand that is not a corvish connect call does not count as an added host.
  WriteFile(home / ".ssh/config", "Host a\n    ProxyCommand nc %h %p\n");
  auto r = home.Run({"list"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "No hosts added by corvish in " + home.path() + "/.ssh/config.\n");
  // A machine without an ssh configuration has nothing added either.
  r = home.Run({"list", "--ssh-config=~/none"});
  // A missing configuration is not an error for list: it exits 0, the note goes to standard output
  // and standard error stays empty.
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "No hosts added by corvish: " + home.path() + "/none does not exist.\n");
  EXPECT_EQ(r.err, "");
}

// Each file stands for something an attacker or an accident may leave in ~/.ssh; every run
// ends, lists what can be read, and names the trouble.
TEST(List, HostileIncludes) {
  Home home;
  // Written after each Include line, this stanza must still be listed, which is why every case
  // expects the header and one row.
  const std::string added = Stanza("i1", "r1", "/c", "/k");
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;  // under ~/.ssh; the first is read
    std::string error;                                       // a part of standard error
  } cases[] = {
      {"a file including itself", {{"self", "Include self\n" + added}}, "a loop"},
      {"two files including each other",
       {{"a", "Include b\n" + added}, {"b", "Include ~/.ssh/a\n"}},
       "a loop"},
      {"binary junk",
       {{"a", "Include bin\n" + added},
        {"bin", std::string("\x7f"
                            "ELF\0\1",
                            6)}},
       "bin: line 1 holds a NUL byte"},
      {"a huge file",
       {{"a", "Include big\n" + added}, {"big", std::string(5 << 20, '#')}},
       "big is larger than 4 MiB"},
      {"another user's home", {{"a", "Include ~root/x\n" + added}}, "cannot expand"},
      {"a quote left open", {{"a", "Include \"x\n" + added}}, "a quote left open"},
  };
  // All cases share one home, so files of earlier cases stay in ~/.ssh. A reused name such as a is
  // overwritten before its case runs.
  for (const auto& c : cases) {
    for (const auto& [name, text] : c.files) WriteFile(home / (".ssh/" + name), text);
    // -s names the case's first file, so only it and what it includes are read.
    auto r = home.Run({"list", "-s", "~/.ssh/" + c.files[0].first});
    // Every case here names an error, so each expects exit 1. The empty-error branch would expect
    // 0.
    EXPECT_EQ(r.exit_code, c.error.empty() ? 0 : 1) << c.name << r.err;
    EXPECT_EQ(Rows(r.out).size(), 2u) << c.name << r.out;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << c.name << r.err;
  }

  // Nested deeper than ssh allows: each file includes the next.
  for (int i = 0; i < 20; ++i) {
    // d0 through d19 each include the next, and d20 is never written. The chain of 20 files is
    // longer than the 16 levels the message names.
    WriteFile(home / (".ssh/d" + std::to_string(i)), "Include d" + std::to_string(i + 1) + "\n");
  }
  auto r = home.Run({"list", "-s", "~/.ssh/d0"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("nested more than 16 levels deep"), std::string::npos) << r.err;

  // A FIFO would block a plain open; a device would never end.
  ASSERT_EQ(::mkfifo((home / ".ssh/fifo").c_str(), 0600), 0);
  // One Include line names three paths. The fifo and /dev/zero must each be reported, and the
  // stanza after the line must still be listed.
  WriteFile(home / ".ssh/dev", "Include fifo /dev/zero /dev/stdin\n" + added);
  r = home.Run({"list", "-s", "~/.ssh/dev"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("/fifo is not a regular file"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("/dev/zero is not a regular file"), std::string::npos) << r.err;
  EXPECT_EQ(Rows(r.out).size(), 2u) << r.out;

  // The named file itself.
  r = home.Run({"list", "-s", "/dev/zero"});
  EXPECT_EQ(r.exit_code, 1);
  // When the file named with -s is not regular, standard error holds just this one line.
  EXPECT_EQ(r.err, "List hosts failed: /dev/zero is not a regular file\n");
  WriteFile(home / "nul", std::string("Host a\n\0", 8));
  r = home.Run({"list", "-s", "~/nul"});
  EXPECT_EQ(r.err, "List hosts failed: " + home.path() +
                       "/nul: line 2 holds a NUL byte: this is not a text file\n");
}

TEST(Remove, TakesOutWhatAddWroteAndKeepsEveryOtherByte) {
  Home home;
  // Five CRLF lines with a tab indent and a quoted Match argument: removal must leave these bytes
  // exactly as they were, and the file mode 0640 must survive too.
  const std::string before =
      Lines({"# keep", "Host a", "\tUser x", "Match exec \"true\"", "    ForwardAgent no"}, "\r\n");
  WriteFile(home / ".ssh/config", before, 0640);
  ASSERT_EQ(home.Run({"add", "-i", "i1", "-r", "r1"}).exit_code, 0);
  // This client path holds a quote and a percent sign. with_i2 keeps the file as it stands after
  // this stanza so that its bytes can be cut out below.
  ASSERT_EQ(home.Run({"add", "-i", "i2", "-r", "r1", "-p", "~/it's 100%"}).exit_code, 0);
  const std::string with_i2 = ReadFile(home / ".ssh/config");
  // A second stanza for i1, with another region; remove must take out both.
  ASSERT_EQ(home.Run({"add", "-i", "i1", "-r", "r2"}).exit_code, 0);
  std::string full = ReadFile(home / ".ssh/config") + "# after\r\n";
  WriteFile(home / ".ssh/config", full, 0640);

  auto r = home.Run({"remove", "--instance-id=i1", "--dry-run"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::string dry =
      "Would remove lines 6-12 of " + home.path() + "/.ssh/config:\n-\n-Host i1\n" +
      "-    HostName i1\n-    User root\n-    ProxyCommand " + home.path() +
      "/corvish connect --region-id=r1 --instance-id=i1 --config-file=" + home.path() +
      "/.corvishconfig\n-    ServerAliveInterval 15\n-    TCPKeepAlive no\n";
  EXPECT_EQ(r.out.substr(0, dry.size()), dry);
  EXPECT_NE(r.out.find("Would remove lines 20-26 of"), std::string::npos) << r.out;
  // --dry-run leaves the file byte for byte as it was.
  EXPECT_EQ(ReadFile(home / ".ssh/config"), full);

  r = home.Run({"remove", "-i", "i1"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // Both stanzas are reported with the line numbers they had before anything was removed, 20-26
  // included.
  EXPECT_EQ(r.out, "Host i1 is removed from " + home.path() + "/.ssh/config (lines 6-12).\n" +
                       "Host i1 is removed from " + home.path() + "/.ssh/config (lines 20-26).\n");
  EXPECT_EQ(r.err, "");
  // Cutting the first i1 stanza's bytes, as Stanza builds them, from the snapshot leaves the i2
  // stanza. The result must be before, then i2's stanza, then the trailing comment, in that order.
  const std::string i2 = with_i2.substr(
      before.size() + Stanza("i1", "r1", home / "corvish", home / ".corvishconfig").size());
  EXPECT_EQ(ReadFile(home / ".ssh/config"), before + i2 + "# after\r\n");
  EXPECT_EQ(Mode(home / ".ssh/config"), 0640u);

  // Nothing for i1 is left, so a second removal fails with exit 1.
  r = home.Run({"remove", "-i", "i1"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Remove host failed: " + home.path() +
                       "/.ssh/config holds no stanza for i1 as corvish add wrote it\n");

  // HOST, as list shows it, is the instance id.
  r = home.Run({"remove", "i2"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The positional form works like -i. Once i2 goes too, only the original lines and the trailing
  // comment remain.
  EXPECT_EQ(ReadFile(home / ".ssh/config"), before + "# after\r\n");
}

TEST(Remove, LeavesAloneWhatItDoesNotRecognise) {
  Home home;
  test::RunCommand({"mkdir", home / ".ssh/config.d"});
  const std::string included = Stanza("i1", "r1", "/c", "/k");
  WriteFile(home / ".ssh/config.d/orra", included);
  const std::string edited = Stanza("i1", "r1", "/c", "/k") + "    Port 2222\n";
  const std::string config = "Include config.d/*\n" + edited + "Host i1 other\n    User me\n";
  WriteFile(home / ".ssh/config", config, 0600);

  auto r = home.Run({"remove", "-i", "i1"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  const std::string cfg = home.path() + "/.ssh/config";
  // Each skipped stanza gets its own "Left alone" line, with its file and Host line, before the
  // closing failure.
  EXPECT_EQ(r.err,
            "Left alone: " + cfg +
                ":3: not the stanza add writes for i1: line 9 (\"    Port 2222\") is not part of "
                "what add writes; edit it by hand if it should go.\n"
                "Left alone: " +
                cfg +
                ":10: not the stanza add writes for i1: its Host line is not one add writes; "
                "edit it by hand if it should go.\n"
                "Left alone: " +
                home.path() +
                "/.ssh/config.d/orra:2: a stanza for i1 in a file that Include names; name "
                "that file with --ssh-config to remove it.\n"
                "Remove host failed: " +
                cfg + " holds no stanza for i1 as corvish add wrote it\n");
  EXPECT_EQ(ReadFile(cfg), config);

  r = home.Run({"remove", "-i", "i1", "-s", "~/.ssh/config.d/orra"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // Named with -s, the included file is edited directly. It held only the stanza, with its leading
  // empty line, so it ends up empty while the main config keeps every byte.
  EXPECT_EQ(ReadFile(home / ".ssh/config.d/orra"), "");
  EXPECT_EQ(ReadFile(cfg), config);
}

TEST(Remove, Failures) {
  Home home;
  // The file is read-only (0444) but holds a valid stanza for i1, so only the write can fail.
  WriteFile(home / "ro", Stanza("i1", "r1", "/c", "/k"), 0444);
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      // No configuration: no host was added, and i1 is not there, as for a file without it.
      {{"remove", "-i", "i1", "-s", "~/none"},
       "No hosts added by corvish: " + home.path() +
           "/none does not exist, so there is no stanza for i1 to remove.\n"},
      {{"remove", "i1", "-s", "~/none", "--dry-run"},
       "No hosts added by corvish: " + home.path() +
           "/none does not exist, so there is no stanza for i1 to remove.\n"},
      {{"remove", "-i", "i1", "-s", "~"},
       "Remove host failed: " + home.path() + " is a directory\n"},
      {{"remove", "-s", "~/ro"}, "Error: required flag(s) \"instance-id\" not set\n"},
  };
  for (const auto& c : cases) {
    auto r = home.Run(c.args);
    EXPECT_EQ(r.exit_code, 1);
    // Only the start of standard error is compared, so any text after the message does not matter.
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
  }
  // Neither remove call created the missing ~/none.
  EXPECT_NE(::access((home / "none").c_str(), F_OK), 0);
  if (::geteuid() != 0) {  // root may write anything
    auto r = home.Run({"remove", "-i", "i1", "-s", "~/ro"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err,
              "Remove host failed: " + home.path() + "/ro is not writable: Permission denied\n");
  }
  // The refused write leaves the file's mode as it was.
  EXPECT_EQ(Mode(home / "ro"), 0444u);
}

// ssh reads the file before and after: it stays valid, and every other host resolves to the
// same settings.
TEST(Remove, SshStillReadsTheFileTheSameWay) {
  Home home;
  WriteFile(home / "extra", "Host extra\n    Port 2200\n");
  const std::string cfg = home / ".ssh/config";
  // CRLF lines, a Match block, an Include of an absolute path and a wildcard Host: forms whose
  // resolution must not change.
  WriteFile(cfg,
            Lines({"# top", "Host gw", "    HostName 10.0.0.1", "    User me", "",
                   "Match host db exec true", "    Port 5432", "Include " + home.path() + "/extra",
                   "Host *.corp", "    ForwardAgent yes"},
                  "\r\n"),
            0600);
  ASSERT_EQ(home.Run({"add", "-i", "i1", "-r", "r1", "-s", cfg}).exit_code, 0);
  ASSERT_EQ(home.Run({"add", "-i", "i2", "-r", "r1", "-s", cfg, "-p", "~/a b"}).exit_code, 0);
  // A catch-all Host * after the stanzas: removal must keep what follows them.
  WriteFile(cfg, ReadFile(cfg) + "Host *\r\n    ServerAliveCountMax 5\r\n", 0600);

  // ssh -G prints the settings ssh would use for `host` under `cfg`, without connecting. Keywords
  // come out in lower case, which the searches below rely on.
  auto resolve = [&](const std::string& host) {
    auto r = test::RunCommand({"ssh", "-G", "-F", cfg, host});
    EXPECT_EQ(r.exit_code, 0) << host << r.err;
    return r.out;
  };
  // plain has no Host line of its own and gets only the Host * settings.
  const std::vector<std::string> others = {"gw", "db", "extra", "x.corp", "i2", "plain"};
  std::vector<std::string> before;
  for (const auto& host : others) before.push_back(resolve(host));
  EXPECT_NE(resolve("i1").find("proxycommand " + home.path() + "/corvish connect"),
            std::string::npos);

  auto r = home.Run({"remove", "-i", "i1", "-s", cfg});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  for (size_t i = 0; i < others.size(); ++i) EXPECT_EQ(resolve(others[i]), before[i]) << others[i];
  EXPECT_EQ(resolve("i1").find("proxycommand"), std::string::npos);
  // i1 loses its ProxyCommand but still gets ServerAliveCountMax from the Host * block, so that
  // block was kept after the cut.
  EXPECT_NE(resolve("i1").find("serveralivecountmax 5"), std::string::npos);
}

}  // namespace
}  // namespace corvish::frontend_test
