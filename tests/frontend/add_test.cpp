// `add` end to end: the stanza appended to the ssh configuration, and every refusal.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/frontend/corvish_runner.h"
#include "tests/frontend/traced_run.h"

namespace corvish::frontend_test {
namespace {

using test::ReadFile;
using test::WriteFile;

// This is the tail of every refusal of an instance or region id. The id is printed first in double
// quotes with escapes, so a\nb appears as "a\nb" with a literal backslash.
const std::string kPlainNameRule = R"( may only hold ASCII letters, digits, ".", "_" and "-")";

// The fixture's home has no ~/corvish of its own, so the script written below is what keeps
// standard error empty.
TEST(Add, DefaultsAppendToTheSshConfig) {
  Home home;
  WriteFile(home / ".ssh/config", "Host existing\n    User me\n");
  WriteFile(home / "corvish", "#!/bin/sh\n", 0755);  // a client to run: no warning
  // Only -i and -r are given. The stanza gets ~/corvish and ~/.corvishconfig expanded against the
  // fixture's home, and the stanza goes to ~/.ssh/config.
  auto r = home.Run({"add", "-i", "i1", "-r", "r1"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Host i1 is added.\n");
  EXPECT_EQ(r.err, "");
  // The expected file is the old text followed by this exact block, so add neither rewrites nor
  // reorders the lines already there.
  std::string first = Stanza("i1", "r1", home / "corvish", home / ".corvishconfig");
  EXPECT_EQ(ReadFile(home / ".ssh/config"), "Host existing\n    User me\n" + first);

  // Nothing is searched: a second run appends a second stanza.
  r = home.Run({"add", "--instance-id=i1", "--region-id=r1", "positional"});
  // The stray positional word is accepted without error, and the long option forms behave like -i
  // and -r.
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ReadFile(home / ".ssh/config"), "Host existing\n    User me\n" + first + first);
}

// A configuration file that does not exist yet is created, holding only the stanza. Compare the
// Failures case, where the file's directory is missing and add refuses.
TEST(Add, CreatesAMissingSshConfig) {
  Home home;
  auto r = home.Run({"add", "-i", "i1", "-r", "r1", "-s", "~/.ssh/other"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(ReadFile(home / ".ssh/other"),
            Stanza("i1", "r1", home / "corvish", home / ".corvishconfig"));
}

TEST(Add, ExplicitlyEmptySshConfigMeansTheDefault) {
  Home home;
  // An empty value falls back to ~/.ssh/config. This route also prints the Home Directory line
  // before the usual message, which the default runs above do not.
  auto r = home.Run({"add", "-i", "i1", "-r", "r1", "--ssh-config="});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "Home Directory: " + home.path() + "\nHost i1 is added.\n");
  EXPECT_EQ(ReadFile(home / ".ssh/config"),
            Stanza("i1", "r1", home / "corvish", home / ".corvishconfig"));
}

TEST(Add, PathsAreExpandedAndKept) {
  Home home;
  // ~//keys/./c is normalised to home/keys/c, dropping the doubled slash and the ./. The relative
  // rel-config ends up at home/rel-config.
  auto r = home.Run({"add", "-i", "i1", "-r", "r1", "-p", "/opt/tools/corvish.exe", "-c",
                     "~//keys/./c", "-s", "rel-config"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  // No ".exe" is added here: the client path names the file as it is.
  EXPECT_EQ(ReadFile(home / "rel-config"),
            Stanza("i1", "r1", "/opt/tools/corvish.exe", home / "keys/c"));
}

TEST(Add, PathsAreQuotedForSshAndTheShell) {
  Home home;
  auto r = home.Run({"add", "-i", "i1", "-r", "r1", "-p", "~/my tools/corvish", "-c",
                     "/etc/it's $(touch PWNED) 100%"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  // A path with a blank is wrapped in single quotes. A quote inside it becomes '\'' (close,
  // escaped quote, reopen), and % is doubled because ssh expands % tokens in ProxyCommand. The $(
  // ) therefore stays plain text.
  EXPECT_EQ(ReadFile(home / ".ssh/config"),
            Stanza("i1", "r1", "'" + home.path() + "/my tools/corvish'",
                   "'/etc/it'\\''s $(touch PWNED) 100%%'"));
}

TEST(Add, RegionFromTheCredentialFile) {
  Home home;
  // Key names match regardless of case (regionid, RegionId), and values may be in single or double
  // quotes.
  WriteFile(home / ".corvishconfig", "regionid = 'r9'\n");
  WriteFile(home / "other", "RegionId = \"r7\"\n");
  // This file is valid but has no region key, which drives the refusal at the end of the test.
  WriteFile(home / "empty", "accesskeyid = 'x'\n");

  // Without -r, the region comes from the credential file: the default file gives r9, and ~/other
  // gives r7. The path of the file that was read goes into the stanza.
  auto r = home.Run({"add", "-i", "i1"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  r = home.Run({"add", "-i", "i2", "--config-file=~/other"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(ReadFile(home / ".ssh/config"),
            Stanza("i1", "r9", home / "corvish", home / ".corvishconfig") +
                Stanza("i2", "r7", home / "corvish", home / "other"));

  // A region on the command line means the file is not read at all.
  r = home.Run({"add", "-i", "i3", "-r", "r1", "-c", "~/missing"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;

  // An explicitly empty file name stands for the default file.
  r = home.Run({"add", "-i", "i4", "-c", ""});
  // An empty -c falls back to ~/.corvishconfig, which gives region r9. Like an empty
  // --ssh-config=, it prints the Home Directory line.
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "Home Directory: " + home.path() + "\nHost i4 is added.\n");

  r = home.Run({"add", "-i", "i5", "-c", "~/empty"});
  EXPECT_EQ(r.exit_code, 1);
  // A missing region is reported on standard output with exit 1, not as a fatal log line.
  EXPECT_EQ(r.out, "Generate proxy config failed: regionId is required \n");
}

// Each case must exit 1. Together they must leave ~/.ssh/config as keep me and create no PWNED
// file. Refusals by add print on standard output; loading and home-expansion errors are fatal log
// lines. Only ~ and ~/ expand, so ~bob forms are refused. -s ~ fails because the home is a
// directory.
TEST(Add, Failures) {
  Home home;
  // A key with nothing after the = is a parse error, not an empty region, as the ~/bad case shows.
  WriteFile(home / "bad", "regionid = \n");
  WriteFile(home / ".ssh/config", "keep me\n");
  // A region read from the file gets the same character rule as one given with -r, so its $( )
  // never reaches a stanza.
  WriteFile(home / "hostile", "regionid = 'r1$(touch PWNED)'\n");
  struct Case {
    std::vector<std::string> args;
    std::string out;    // exact
    std::string fatal;  // the logged message, exact; empty when none
  } cases[] = {
      {{"add", "-i", "i1", "-r", "r1", "-s", "~/no/such/config"},
       "Generate proxy config failed: openSSHConfigFileFailed: open " + home.path() +
           "/no/such/config: No such file or directory \n",
       ""},
      {{"add", "-i", "i1", "-r", "r1", "-s", "~"},
       "Generate proxy config failed: openSSHConfigFileFailed: open " + home.path() +
           ": Is a directory \n",
       ""},
      {{"add", "-i", "i1", "-c", "~/missing"},
       "",
       "Unable to load credential config file.open " + home.path() +
           "/missing: No such file or directory"},
      {{"add", "-i", "i1", "-c", "~/bad"},
       "",
       "Unable to load credential config file.While parsing config: ("},
      {{"add", "-i", "i1", "-r", "r1", "-p", "~bob/corvish"},
       "",
       "cannot expand user-specific home dir"},
      {{"add", "-i", "i1", "-r", "r1", "-s", "~bob/config"},
       "",
       "cannot expand user-specific home dir"},
      {{"add", "-i", "a\nb", "-r", "r1"},
       "Generate proxy config failed: instance id \"a\\nb\"" + kPlainNameRule + " \n",
       ""},
      {{"add", "-i", "orra-1", "-r", "r1$(touch PWNED)"},
       "Generate proxy config failed: region id \"r1$(touch PWNED)\"" + kPlainNameRule + " \n",
       ""},
      {{"add", "-i", "orra-1", "-r", "r1 -oProxyCommand=x"},
       "Generate proxy config failed: region id \"r1 -oProxyCommand=x\"" + kPlainNameRule + " \n",
       ""},
      {{"add", "-i", "*", "-r", "r1"},
       "Generate proxy config failed: instance id \"*\"" + kPlainNameRule + " \n",
       ""},
      {{"add", "-i", "orra\"1", "-r", "r1"},
       "Generate proxy config failed: instance id \"orra\\\"1\"" + kPlainNameRule + " \n",
       ""},
      {{"add", "-i", "orra-1", "-r", "r%h"},
       "Generate proxy config failed: region id \"r%h\"" + kPlainNameRule + " \n",
       ""},
      {{"add", "-i", "orra-1", "-c", "~/hostile"},
       "Generate proxy config failed: region id \"r1$(touch PWNED)\"" + kPlainNameRule + " \n",
       ""},
      {{"add", "-i", "orra-1", "-r", "r1", "-p", ""},
       "Generate proxy config failed: proxy client path is empty \n",
       ""},
      {{"add", "-i", "orra-1", "-r", "r1", "-p", "-oops"},
       "Generate proxy config failed: proxy client path \"-oops\" may not start with \"-\" \n",
       ""},
      {{"add", "--instance-id=", "-r", "r1"},
       "Generate proxy config failed: instance id is empty \n",
       ""},
      {{"add", "-i", "i1", "-r", "r1\rx"},
       "Generate proxy config failed: region id \"r1\\rx\"" + kPlainNameRule + " \n",
       ""},
      {{"add", "-i", "i1", "-r", "r1", "-c", "/x\ny"},
       "Generate proxy config failed: credential config file path \"/x\\ny\" contains a line "
       "break or another control character \n",
       ""},
      {{"add", "-i", "i1", "-r", "r1", "-p", "/x\ty"},
       "Generate proxy config failed: proxy client path \"/x\\ty\" contains a line break or "
       "another control character \n",
       ""},
  };
  for (const auto& c : cases) {
    auto r = home.Run(c.args);
    EXPECT_EQ(r.exit_code, 1) << c.out << c.fatal;
    // An empty fatal marks a refusal by add itself: exact standard output and silent standard
    // error.
    if (c.fatal.empty()) {
      EXPECT_EQ(r.out, c.out);
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.out, "");
      // The logger's line has a time stamp before level=, so both checks are substring matches.
      // For ~/bad only the start of the parser's message is pinned.
      EXPECT_NE(r.err.find(" level=fatal msg="), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(c.fatal), std::string::npos) << r.err;
    }
  }
  // No case wrote to the file, including those whose options passed every check before failing.
  EXPECT_EQ(ReadFile(home / ".ssh/config"), "keep me\n");
  EXPECT_FALSE(std::filesystem::exists(home / "PWNED"));
}

// A write that fails part-way, here at the file-size limit, leaves the file exactly as it was.
TEST(Add, FileSizeLimitLeavesTheFileAsItWas) {
  const std::string before = "Host existing\n    User me\n";
  // Three limits are tried. One leaves room for part of the stanza. One equals the old size, so
  // the first appended byte fails. The last, 10 bytes, is already below the old size.
  for (size_t limit : {before.size() + 40, before.size(), size_t{10}}) {
    Home home;
    WriteFile(home / ".ssh/config", before);
    // prlimit caps the file size for the corvish process alone. Home::Run cannot wrap a command,
    // so the binary is started directly with the fixture's environment.
    auto r = test::RunCommand({"prlimit", "--fsize=" + std::to_string(limit), "--", CorvishPath(),
                               "add", "-i", "i1", "-r", "r1"},
                              "", home.Env());
    EXPECT_EQ(r.exit_code, 1) << limit << r.err;
    EXPECT_EQ(r.out, "Generate proxy config failed: storeSSHConfigFileFailed: write " +
                         home.path() + "/.ssh/config: File too large \n")
        << limit;
    // In the first case up to 40 bytes of stanza were written, yet the file is back to its old
    // text: the bytes that did fit are taken off again.
    EXPECT_EQ(ReadFile(home / ".ssh/config"), before) << limit;
  }
}

// Another program appends to the file while `add` writes, and the write fails part-way: the
// other program's text stays whole.
TEST(Add, NeverCutsWhatAnotherProgramAppended) {
  const std::string before = "Host existing\n    User me\n";
  const std::string other = "\nHost other\n    User you\n";
  // Each limit below leaves exactly 20 bytes of room once the text ahead of the stanza is counted,
  // matching "first 20 bytes" in the expected message.
  const size_t kept = 20;  // bytes of the stanza that fit under the limit
  const std::string stanza = Stanza("i1", "r1", "/opt/corvish", "/opt/keys");
  struct Case {
    const char* name;
    int at_write;  // the other program appends as `add` starts this write to the file
    size_t limit;
    std::string want, out_tail;
  } cases[] = {
      {"before the first write", 1, before.size() + other.size() + kept, before + other, ""},
      {"between the writes", 2, before.size() + kept, before + stanza.substr(0, kept) + other,
       "; the file changed meanwhile, so the first 20 bytes of the stanza were left in it"},
  };
  for (const auto& c : cases) {
    Home home;
    const std::string config = home / ".ssh/config";
    WriteFile(config, before);
    // The count covers only the traced process's writes to the config file, numbered from 1.
    int writes = 0;
    // The callback runs as each write system call starts, so the append lands before that write
    // goes on.
    TracedResult r =
        RunTraced({.argv = {CorvishPath(), "add", "-i", "i1", "-r", "r1", "-p", "/opt/corvish",
                            "-c", "/opt/keys"},
                   .env = {{"HOME", home.path()}},
                   .cwd = home.path(),
                   .file_size_limit = c.limit},
                  SYS_write, [&](pid_t pid, const SyscallArgs& args) {
                    // Only writes to the config count: a sanitizer runtime may
                    // write to descriptors of its own.
                    std::error_code ec;
                    // /proc/<pid>/fd/<n> links to the file open on descriptor n, the first
                    // argument of write. A failed lookup just skips the call.
                    auto target = std::filesystem::read_symlink(
                        "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(args[0]), ec);
                    if (ec || target != config) return;
                    if (++writes == c.at_write) {
                      // This append runs in the test process, not the limited child, so the other
                      // text always fits whole.
                      std::ofstream(config, std::ios::app) << other;
                    }
                  });
    // r.status is a raw wait status. WIFEXITED also rules out the child being ended by a signal.
    EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 1) << c.name << r.status;
    // out_tail is empty in the first case because add could take its own bytes back off.
    EXPECT_EQ(r.out, "Generate proxy config failed: storeSSHConfigFileFailed: write " + config +
                         ": File too large" + c.out_tail + " \n")
        << c.name;
    EXPECT_EQ(ReadFile(config), c.want) << c.name;
  }
}

// The warnings go to the standard error; the standard output stays as it was.
TEST(AddWarnings, AnEarlierStanzaForTheSameHost) {
  Home home;
  WriteFile(home / "corvish", "#!/bin/sh\n", 0755);
  // ssh resolves the relative Include under ~/.ssh. The scan that warns follows it there too, as
  // the i3 warning shows.
  WriteFile(home / ".ssh/config", "Host other\n    User x\nInclude config.d/*\n");
  test::RunCommand({"mkdir", home / ".ssh/config.d"});
  WriteFile(home / ".ssh/config.d/mine", "# by hand\nHost i2 i3\n    User y\n");

  auto r = home.Run({"add", "-i", "i1", "-r", "r1"});
  // The first run does not warn, because config.d/mine names i2 and i3, not i1.
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  r = home.Run({"add", "-i", "i1", "-r", "r1"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "Host i1 is added.\n");
  EXPECT_EQ(r.err, "Warning: host i1 already has a stanza at " + home.path() +
                       "/.ssh/config:5, and ssh uses the first one it finds. To keep only the "
                       "new one, run corvish remove --instance-id=i1 and add the host again.\n");

  // One that a file named by Include holds, and a file other than the default.
  r = home.Run({"add", "-i", "i3", "-r", "r1"});
  EXPECT_NE(
      r.err.find("host i3 already has a stanza at " + home.path() + "/.ssh/config.d/mine:2, and"),
      std::string::npos)
      << r.err;
  WriteFile(home / "my config", "Host i4\n");
  r = home.Run({"add", "-i", "i4", "-r", "r1", "-s", "~/my config"});
  // For a file other than the default, the suggestion names it with --ssh-config, in single quotes
  // because of the blank.
  EXPECT_NE(r.err.find("run corvish remove --instance-id=i4 --ssh-config='" + home.path() +
                       "/my config' and add"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.out, "Host i4 is added.\n");
}

// Each client gets its own config file, cfg0 to cfg3. Otherwise the repeated i1 would also trigger
// the earlier-stanza warning.
TEST(AddWarnings, AClientPathThatCannotRun) {
  Home home;
  char self[PATH_MAX];
  // realpath resolves the binary under test, and the warning suggests that resolved path.
  ASSERT_NE(realpath(CorvishPath().c_str(), self), nullptr);
  WriteFile(home / "plain", "not a program\n", 0644);
  WriteFile(home / "runnable", "#!/bin/sh\n", 0755);
  // ~/corvish is absent, ~/plain lacks execute bits, ~/.ssh is not an executable file, and the
  // relative path is checked as it stands.
  const std::string clients[] = {"~/corvish", "~/plain", "~/.ssh", "relative/corvish"};
  for (size_t i = 0; i < std::size(clients); ++i) {
    const std::string& client = clients[i];
    const std::string config = "cfg" + std::to_string(i);
    auto r = home.Run({"add", "-i", "i1", "-r", "r1", "-s", "~/" + config, "-p", client});
    EXPECT_EQ(r.exit_code, 0) << client;
    EXPECT_EQ(r.out, "Host i1 is added.\n");
    // ~/x is shown as home + /x, and the relative path stays as typed.
    std::string written = client.starts_with("~/") ? home.path() + client.substr(1) : client;
    EXPECT_EQ(r.err, "Warning: the proxy client path " + written +
                         " is not an executable file, so ssh to i1 would fail with \"not "
                         "found\". Run corvish remove --instance-id=i1 --ssh-config=" +
                         home.path() + "/" + config +
                         ", then add the host again with --proxy-client-path=" + self +
                         " (where this corvish is installed).\n")
        << client;
  }
  // An executable script silences the warning, and the default ~/.ssh/config receives the stanza.
  auto r = home.Run({"add", "-i", "i1", "-r", "r1", "-p", "~/runnable"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace corvish::frontend_test
