// How `list` reads the files that Include lines name.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <filesystem>

#include "tests/frontend/corvish_runner.h"
#include "tests/frontend/traced_run.h"

namespace corvish::frontend_test {
namespace {

using test::ReadFile;
using test::WriteFile;

// A large file named by many Include lines, under two names, is read from its start once.
TEST(Include, AFileNamedAgainAndAgainIsReadOnce) {
  Home home;
  const std::string big = home / ".ssh/big";
  std::string filler;
  while (filler.size() < (1 << 20)) filler += "# filler line of a large file\n";
  WriteFile(big, filler + Stanza("i1", "r1", "/c", "/k"));
  std::string config;
  for (int i = 0; i < 200; ++i) config += i % 2 ? "Include big\n" : "Include ~/.ssh/big\n";
  WriteFile(home / ".ssh/config", config);

  int reads_from_start = 0;
  TracedResult r = RunTraced(
      {.argv = {CorvishPath(), "list"}, .env = {{"HOME", home.path()}}, .cwd = home.path()},
      SYS_read, [&](pid_t pid, const SyscallArgs& args) {
        const std::string fd = std::to_string(args[0]);
        const std::string proc = "/proc/" + std::to_string(pid);
        std::error_code ec;
        if (std::filesystem::read_symlink(proc + "/fd/" + fd, ec) != big || ec) return;
        if (ReadFile(proc + "/fdinfo/" + fd).starts_with("pos:\t0\n")) ++reads_from_start;
      });
  EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.err;
  EXPECT_EQ(reads_from_start, 1);
  EXPECT_NE(r.out.find(big + ":"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace corvish::frontend_test
