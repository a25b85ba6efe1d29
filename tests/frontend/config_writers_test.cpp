// Several writers of one ssh configuration at once: corvish's own `add` and `remove`, and
// other programs. Whatever any of them wrote outside the stanzas removed stays; a replaced
// file keeps its owner; a killed `remove` leaves nothing that the next one does not clean.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <thread>

#include "tests/frontend/corvish_runner.h"
#include "tests/frontend/traced_run.h"

namespace corvish::frontend_test {
namespace {

using test::ReadFile;
using test::WriteFile;

std::map<std::string, int> LineCounts(const std::string& text) {
  std::map<std::string, int> counts;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    ++counts[text.substr(at, nl - at)];
    at = nl + 1;
  }
  return counts;
}

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// 100 `add`s and 100 `remove`s of other hosts, all started at once, while a shell appends a
// line every few milliseconds.
TEST(ConfigWriters, RacingAddsRemovesAndAnAppenderLoseNothing) {
  constexpr int kEach = 100;
  Home home;
  const std::string config = home / ".ssh/config";
  const std::string mine = "# mine\nHost keep\n    User me\n";
  std::string before = mine;
  for (int k = 0; k < kEach; ++k) before += Stanza("r" + std::to_string(k), "r1", "/c", "/k");
  WriteFile(config, before, 0600);

  test::Process appender({"sh", "-c",
                          "i=0; while [ ! -e \"$1\" ]; do i=$((i+1)); "
                          "echo \"# foreign $i\" >>\"$2\"; sleep 0.002; done; echo $i >\"$3\"",
                          "sh", home / "stop", config, home / "appended"},
                         {});
  std::vector<std::unique_ptr<test::Process>> runs;
  for (int k = 0; k < kEach; ++k) {
    const std::string n = std::to_string(k);
    for (std::vector<std::string> args :
         {std::vector<std::string>{"add", "-i", "a" + n, "-r", "r1", "-p", "/c", "-c", "/k", "-s",
                                   config},
          std::vector<std::string>{"remove", "-i", "r" + n, "-s", config}}) {
      args.insert(args.begin(), CorvishPath());
      test::Process::Options options = home.Env();
      options.log_path = home / ("log-" + args[1] + n);
      runs.push_back(std::make_unique<test::Process>(args, options));
    }
  }
  for (size_t i = 0; i < runs.size(); ++i) {
    EXPECT_EQ(runs[i]->Wait(std::chrono::minutes(5)), 0)
        << ReadFile(home / ((i % 2 ? "log-remove" : "log-add") + std::to_string(i / 2)));
  }
  WriteFile(home / "stop", "");
  ASSERT_EQ(appender.Wait(std::chrono::minutes(1)), 0);
  const int appended = std::stoi(ReadFile(home / "appended"));

  const std::string after = ReadFile(config);
  EXPECT_TRUE(after.starts_with(mine));
  // Every added stanza whole and once, every appended line once, and nothing else.
  std::string wanted = mine;
  for (int k = 0; k < kEach; ++k) {
    const std::string added = Stanza("a" + std::to_string(k), "r1", "/c", "/k");
    EXPECT_EQ(Occurrences(after, added), 1u) << added;
    wanted += added;
  }
  for (int i = 1; i <= appended; ++i) wanted += "# foreign " + std::to_string(i) + "\n";
  EXPECT_EQ(LineCounts(after), LineCounts(wanted));
  EXPECT_EQ(Entries(home / ".ssh"), std::vector<std::string>{"config"});
}

// A program opened the file before `remove` replaced it, and appends to it just before the
// rename and again after: both lines end up in the new file.
TEST(ConfigWriters, AppendsToTheReplacedFileAreKept) {
  Home home;
  const std::string config = home / ".ssh/config";
  const std::string top = "# top\n", tail = "# tail\n";
  WriteFile(config, top + Stanza("i1", "r1", "/c", "/k") + tail, 0600);
  struct stat old {};
  ASSERT_EQ(::stat(config.c_str(), &old), 0);
  const int other = ::open(config.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(other, 0);
  const std::string early = "# before the rename\n", late = "# after the rename\n";
  std::thread after_rename;
  auto append = [&](const std::string& line) {
    EXPECT_EQ(::write(other, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  };
  TracedResult r = RunTraced(
      {.argv = {CorvishPath(), "remove", "-i", "i1", "-s", config}, .env = {{"HOME", home.path()}}},
      SYS_rename, [&](pid_t, const SyscallArgs&) {
        if (after_rename.joinable()) return;
        append(early);
        after_rename = std::thread([&] {
          for (struct stat now{};; std::this_thread::sleep_for(std::chrono::milliseconds(1))) {
            if (::stat(config.c_str(), &now) == 0 && now.st_ino != old.st_ino) break;
          }
          append(late);
          ::close(other);
        });
      });
  ASSERT_TRUE(after_rename.joinable());
  after_rename.join();
  EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ReadFile(config), top + tail + early + late);
}

// Another program rewrites the file (not only appends) between `remove`'s read and its
// replacement: the removal is done again on the new text.
TEST(ConfigWriters, ARewriteBeforeTheReplacementIsReadAgain) {
  Home home;
  const std::string config = home / ".ssh/config";
  const std::string rewritten = "# rewritten\n" + Stanza("i1", "r1", "/c", "/k") + "# end\n";
  WriteFile(config, "# first\n" + Stanza("i1", "r1", "/c", "/k"), 0600);
  bool done = false;
  // The first write is the new file's; the old one is rewritten in place then.
  TracedResult r = RunTraced(
      {.argv = {CorvishPath(), "remove", "-i", "i1", "-s", config}, .env = {{"HOME", home.path()}}},
      SYS_write, [&](pid_t pid, const SyscallArgs& args) {
        std::error_code ec;
        auto target = std::filesystem::read_symlink(
            "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(args[0]), ec);
        if (done || ec || target.string().starts_with("/dev/") ||
            target.string().starts_with("pipe:")) {
          return;
        }
        done = true;
        WriteFile(config, rewritten, 0600);
      });
  EXPECT_TRUE(done);
  EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.err;
  EXPECT_EQ(ReadFile(config), "# rewritten\n# end\n");
  EXPECT_EQ(r.out, "Host i1 is removed from " + config + " (lines 2-8).\n");
}

// `add` finds the host's earlier stanza and says so before it appends the new one.
TEST(ConfigWriters, AddWarnsOfAnEarlierStanzaBeforeItWrites) {
  Home home;
  WriteFile(home / "corvish", "#!/bin/sh\n", 0755);  // a client that runs: no other warning
  const std::string config = home / ".ssh/config";
  WriteFile(config, "Host other\n" + Stanza("i1", "r0", "/c", "/k"));
  std::string order;
  TracedResult r = RunTraced(
      {.argv = {CorvishPath(), "add", "-i", "i1", "-r", "r1"},
       .env = {{"HOME", home.path()}},
       .cwd = home.path()},
      SYS_write, [&](pid_t pid, const SyscallArgs& args) {
        std::error_code ec;
        auto target = std::filesystem::read_symlink(
            "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(args[0]), ec);
        std::string what = args[0] == 2 ? "warning " : !ec && target == config ? "stanza " : "";
        if (!order.ends_with(what)) order += what;
      });
  EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.err;
  EXPECT_EQ(order, "warning stanza ");
  EXPECT_EQ(r.out, "Host i1 is added.\n");
  EXPECT_EQ(r.err, "Warning: host i1 already has a stanza at " + config +
                       ":3, and ssh uses the first one it finds. To keep only the new one, run "
                       "corvish remove --instance-id=i1 and add the host again.\n");
  EXPECT_EQ(ReadFile(config), "Host other\n" + Stanza("i1", "r0", "/c", "/k") +
                                  Stanza("i1", "r1", home / "corvish", home / ".corvishconfig"));
}

// Root removes a stanza from another user's file: the file stays that user's. A user who may
// write the file but cannot give it its owner back changes nothing.
TEST(ConfigWriters, RemoveKeepsTheOwnerGroupAndMode) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make files of other users";
  constexpr uid_t kOwner = 65534, kOther = 65533;
  constexpr gid_t kGroup = 65532;
  Home home;
  ASSERT_EQ(::chmod(home.path().c_str(), 0711), 0);
  const std::string shared = home / "shared";
  ASSERT_EQ(::mkdir(shared.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
  const std::string config = shared + "/config";
  const std::string text = "# theirs\n" + Stanza("i1", "r1", "/c", "/k") + "# end\n";
  auto state = [&] {
    struct stat st {};
    EXPECT_EQ(::stat(config.c_str(), &st), 0);
    return std::tuple{st.st_uid, st.st_gid, st.st_mode & 07777};
  };

  WriteFile(config, text, 0640);
  ASSERT_EQ(::chown(config.c_str(), kOwner, kGroup), 0);
  auto r = home.Run({"remove", "-i", "i1", "-s", config});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ReadFile(config), "# theirs\n# end\n");
  EXPECT_EQ(state(), std::tuple(kOwner, kGroup, 0640u));

  WriteFile(config, text, 0660);
  ASSERT_EQ(::chown(config.c_str(), kOwner, kGroup), 0);
  test::Process::Options options = home.Env();
  r = test::RunCommand({"setpriv", "--reuid=" + std::to_string(kOther),
                        "--regid=" + std::to_string(kOther), "--groups=" + std::to_string(kGroup),
                        "--", CorvishPath(), "remove", "-i", "i1", "-s", config},
                       "", options);
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_EQ(r.err, "Remove host failed: cannot keep the owner and group of " + config + " (" +
                       std::to_string(kOwner) + ":" + std::to_string(kGroup) +
                       "): Operation not permitted\n");
  EXPECT_EQ(ReadFile(config), text);
  EXPECT_EQ(state(), std::tuple(kOwner, kGroup, 0660u));
  EXPECT_EQ(Entries(shared), std::vector<std::string>{"config"});
}

// `remove` killed at each step of its replacement; the next `remove` leaves the folder as
// clean as it found it, and the file whole.
TEST(ConfigWriters, AKilledRemoveLeavesNothingTheNextOneDoesNotClean) {
  const std::string before =
      "# top\n" + Stanza("i1", "r1", "/c", "/k") + Stanza("i2", "r1", "/c", "/k") + "# end\n";
  for (long step : {SYS_fsync, SYS_rename}) {
    Home home;
    const std::string config = home / ".ssh/config";
    WriteFile(config, before, 0600);
    bool killed = false;
    TracedResult r = RunTraced({.argv = {CorvishPath(), "remove", "-i", "i1"},
                                .env = {{"HOME", home.path()}},
                                .cwd = home.path()},
                               step, [&](pid_t pid, const SyscallArgs&) {
                                 if (!killed) ::kill(pid, SIGKILL);
                                 killed = true;
                               });
    ASSERT_TRUE(killed) << step;
    EXPECT_TRUE(WIFSIGNALED(r.status) && WTERMSIG(r.status) == SIGKILL) << step;
    EXPECT_EQ(ReadFile(config), before) << step;

    auto next = home.Run({"remove", "-i", "i2"});
    EXPECT_EQ(next.exit_code, 0) << step << next.err;
    EXPECT_EQ(ReadFile(config), "# top\n" + Stanza("i1", "r1", "/c", "/k") + "# end\n") << step;
    EXPECT_EQ(Entries(home / ".ssh"), std::vector<std::string>{"config"}) << step;
  }
}

}  // namespace
}  // namespace corvish::frontend_test
