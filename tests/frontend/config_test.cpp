// `config` end to end: the prompts, the answers as read from a pipe, the file written.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <cstring>
#include <filesystem>

#include "tests/frontend/corvish_runner.h"
#include "tests/frontend/traced_run.h"

namespace corvish::frontend_test {
namespace {

using test::ReadFile;

// The fixed text printed before the file-name prompt. Every case in this file expects standard
// output to begin with it, including the fatal case, where it is the whole output.
const std::string kIntro =
    "The command creates a configuration file and stores credentials.\n"
    "Please enter the config file name,the file name can include path(default ~/.corvishconfig, "
    "carriage return will use the default file. If you specified this option to other file, you "
    "should specify --config-file option to the file when you use other corvish commands)\n";
// The four value prompts, in this order. They appear in full even when the input ends early:
// "input over at once" still expects all four.
const std::string kValuePrompts =
    "Please enter regionId:\n"
    "Please enter accessKeyID:\n"
    "Please enter accessKeySecret:\n"
    "Please enter stsToken:\n";

// Builds the expected file text, with keys in alphabetical order rather than in parameter order.
// Callers pass values already quoted: single quotes normally, and double quotes with escapes when
// the value holds a quote or a tab. For example, Toml("'i'", "'s'", "'r'", "'t'") gives
// "accesskeyid = 'i'\naccesskeysecret = 's'\nregionid = 'r'\nststoken = 't'\n".
std::string Toml(const std::string& id, const std::string& secret, const std::string& region,
                 const std::string& token) {
  return "accesskeyid = " + id + "\naccesskeysecret = " + secret + "\nregionid = " + region +
         "\nststoken = " + token + "\n";
}

// Uses EXPECT rather than ASSERT because ASSERT macros only work in functions returning void.
unsigned ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // Keeps the permission bits and drops the file-type bits, so a regular file with st_mode 0100600
  // compares equal to 0600.
  return st.st_mode & 07777;
}

TEST(Config, DefaultFile) {
  Home home;
  // The empty first line picks the default file. The token ends with a carriage return, as the
  // Return key sends it.
  auto r = home.Run({"config"}, "\nxx-north-1\nAKID\nsecret\ntoken\r");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Only the default-file branch adds these two lines between the intro and the prompts. Runs that
  // name a file expect none.
  EXPECT_EQ(r.out, kIntro +
                       "No config file entered, will use the default config file "
                       "~/.corvishconfig\n"
                       "Home Directory: " +
                       home.path() + "\n" + kValuePrompts);
  EXPECT_EQ(ReadFile(home / ".corvishconfig"),
            Toml("'AKID'", "'secret'", "'xx-north-1'", "'token'"));
  EXPECT_EQ(ModeOf(home / ".corvishconfig"), 0600u);
}

TEST(Config, AnswersAsTyped) {
  struct Case {
    const char* name;
    std::string input;
    std::string file;  // relative to the home folder
    std::string want;
  } cases[] = {
      {"file in the home folder", "~/creds\nr\ni\ns\nt\r", "creds",
       Toml("'i'", "'s'", "'r'", "'t'")},
      {"relative file name", "rel\nr\ni\ns\nt\r", "rel", Toml("'i'", "'s'", "'r'", "'t'")},
      {"two words at the region prompt", "~/c\nxx-north-1 x\nsecret\ntok\r", "c",
       Toml("''", "'secret'", "'xx-north-1'", "'tok'")},
      {"every answer empty", "~/c\n\n\n\n\r", "c", Toml("''", "''", "''", "''")},
      {"backspaces in the token", "~/c\nr\ni\ns\n\bab\bc\r", "c",
       Toml("'i'", "'s'", "'r'", "'ac'")},
      {"token ended by the input", "~/c\nr\ni\ns\ntok\n", "c", Toml("'i'", "'s'", "'r'", "'tok'")},
      {"input over before the token", "~/c\nr\ni\ns\n", "c", Toml("'i'", "'s'", "'r'", "''")},
      {"input over at once", "~/c", "c", Toml("''", "''", "''", "''")},
      {"quotes and blanks in the token", "~/c\nr\ni\ns\nit's a\ttoken\r", "c",
       Toml("'i'", "'s'", "'r'", "\"it's a\\ttoken\"")},
      {"CRLF answers", "~/c\r\nr\r\ni\r\ns\r\nt\r\n", "c", Toml("'i'", "'s'", "'r'", "'t'")},
      {"extra words after the command are ignored", "~/c\nr\ni\ns\nt\r", "c",
       Toml("'i'", "'s'", "'r'", "'t'")},
  };
  // Each case gets a fresh home, so no file or answer carries over from an earlier case.
  for (const auto& c : cases) {
    Home home;
    // The extra words go into every case, so each case also checks that they are ignored.
    auto r = home.Run({"config", "extra", "words"}, c.input);
    EXPECT_EQ(r.exit_code, 0) << c.name << "\n" << r.out << r.err;
    EXPECT_EQ(r.out, kIntro + kValuePrompts) << c.name;
    EXPECT_EQ(ReadFile(home / c.file), c.want) << c.name;
  }
}

TEST(Config, ReplacesAnExistingFileWhole) {
  Home home;
  test::WriteFile(home / ".corvishconfig", "regionid = 'old'\nextra = 'x'\n", 0644);
  // The answers end with a newline after an empty token, and the old extra key must not survive.
  auto r = home.Run({"config"}, "\nnew\n\n\n");
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(ReadFile(home / ".corvishconfig"), Toml("''", "''", "'new'", "''"));
  EXPECT_EQ(ModeOf(home / ".corvishconfig"), 0600u);
}

TEST(Config, WriteFailures) {
  Home home;
  struct Case {
    std::string input, want;
  } cases[] = {
      {"~/creds.txt\nr\ni\ns\nt\r", "Unsupported Config Type \"txt\"\n"},
      {"~/no/such/dir/c\nr\ni\ns\nt\r",
       "open " + home.path() + "/no/such/dir/c: No such file or directory\n"},
      {"~/creds.\nr\n", "config type could not be determined for " + home.path() + "/creds.\n"},
  };
  // All cases share one home. Each must exit with 1 and print its error on standard output after
  // all four prompts, so the answers are read before the file type or the folder is checked.
  for (const auto& c : cases) {
    auto r = home.Run({"config"}, c.input);
    EXPECT_EQ(r.exit_code, 1) << c.input;
    EXPECT_EQ(r.out, kIntro + kValuePrompts + c.want);
    EXPECT_EQ(r.err, "");
  }
}

// A tilde followed by a user name stops the program before any value prompt. Standard output holds
// only the intro, and the reason goes to standard error in log format.
TEST(Config, NamedUsersHomeIsFatal) {
  Home home;
  auto r = home.Run({"config"}, "~bob/creds\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, kIntro);
  EXPECT_NE(r.err.find(" level=fatal msg=\"cannot expand user-specific home dir\"\n"),
            std::string::npos)
      << r.err;
}

// What the home folder holds besides .ssh and the credential file `c`.
std::string Leftovers(const Home& home) {
  // Lists one name per line, so an empty result means no temporary or other stray file exists.
  std::string out;
  for (const auto& entry : std::filesystem::directory_iterator(home.path())) {
    std::string name = entry.path().filename();
    if (name != ".ssh" && name != "c") out += name + "\n";
  }
  return out;
}

// Writes to ~/c, the one name Leftovers skips besides .ssh.
const std::string kAnswers = "~/c\nr\nAKID\nsecret-in-temp\ntoken\r";
const std::string kWritten = Toml("'AKID'", "'secret-in-temp'", "'r'", "'token'");

// `config` ended by a signal while it writes: the temporary file, which holds the secret,
// never stays behind; the credential file is there whole or not at all.
TEST(Config, KilledWhileWritingLeavesNoTemporaryFile) {
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
    Home home;
    // The callback may run at every fsync. The flag keeps the kill to the first one.
    bool sent = false;
    // The first fsync is the temporary file's, after the secret went into it.
    TracedResult r = RunTraced({.argv = {CorvishPath(), "config"},
                                .env = {{"HOME", home.path()}},
                                .cwd = home.path(),
                                .input = kAnswers},
                               SYS_fsync, [&](pid_t pid, const SyscallArgs&) {
                                 if (!sent) ::kill(pid, sig);
                                 sent = true;
                               });
    EXPECT_TRUE(sent) << strsignal(sig);
    // The process must die of the signal itself, not exit with a status of its own.
    EXPECT_TRUE(WIFSIGNALED(r.status) && WTERMSIG(r.status) == sig)
        << strsignal(sig) << " " << r.status;
    EXPECT_EQ(Leftovers(home), "") << strsignal(sig);
    // Whether the file exists depends on where the signal landed. When it does exist, it must hold
    // every answer.
    if (std::filesystem::exists(home / "c")) {
      EXPECT_EQ(ReadFile(home / "c"), kWritten);
    }
  }
}

// Over the file-size limit the write fails like any other: an error, no temporary file.
TEST(Config, FileSizeLimitLeavesNoTemporaryFile) {
  Home home;
  // prlimit caps file size at 20 bytes, below the length of kWritten, so the write fails with
  // "File too large" and the error names c, not a temporary file.
  auto r = test::RunCommand({"prlimit", "--fsize=20", "--", CorvishPath(), "config"}, kAnswers,
                            home.Env());
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(r.out, kIntro + kValuePrompts + "write " + home.path() + "/c: File too large\n");
  EXPECT_EQ(Leftovers(home), "");
  EXPECT_FALSE(std::filesystem::exists(home / "c"));
}

}  // namespace
}  // namespace corvish::frontend_test
