// `config` and `connect` hold the access key secret and tokens in memory: while they run, the
// process may not be dumped (no core file, no other process of the same user reading it).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <thread>

#include "tests/frontend/corvish_runner.h"
#include "tests/frontend/listener.h"

namespace corvish::frontend_test {
namespace {

using namespace std::chrono_literals;

// Root has every right over any process; the program runs as nobody so that the kernel's
// answer shows.
std::vector<std::string> AsNobody(std::vector<std::string> argv) {
  if (::geteuid() == 0) {
    argv.insert(argv.begin(),
                {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
  }
  return argv;
}

// Whether the kernel would dump `pid`: the files in /proc/<pid> belong to the process's own
// user while it may be dumped, and to root once it may not.
bool Dumpable(pid_t pid) {
  std::string proc = "/proc/" + std::to_string(pid);
  std::smatch m;
  std::string status = test::ReadFile(proc + "/status");
  static const std::regex kUid(R"(\nUid:\s+\d+\s+(\d+))");
  EXPECT_TRUE(std::regex_search(status, m, kUid)) << status;
  struct stat st {};
  EXPECT_EQ(::stat((proc + "/status").c_str(), &st), 0);
  return std::to_string(st.st_uid) == m[1].str();
}

std::string CoreLimit(pid_t pid) {
  std::string limits = test::ReadFile("/proc/" + std::to_string(pid) + "/limits");
  std::smatch m;
  static const std::regex kCore(R"(Max core file size\s+(\S+)\s+(\S+))");
  if (!std::regex_search(limits, m, kCore)) return limits;
  return m[1].str() + " " + m[2].str();
}

bool WaitForText(const std::string& path, const std::string& text) {
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (test::ReadFile(path).find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// A home folder that the nobody user can read.
class OpenHome : public Home {
 public:
  OpenHome() { ::chmod(path().c_str(), 0755); }
};

TEST(PrivateMemory, ConfigAtItsFirstPrompt) {
  OpenHome home;
  // Standard input stays open (the test holds a FIFO's other end), so `config` waits.
  const std::string fifo = home / "input";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  int held = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  std::vector<std::string> argv = {"/bin/sh", "-c", "f=$1; shift; exec \"$@\" < \"$f\"", "sh",
                                   fifo};
  for (auto& a : AsNobody({CorvishPath(), "config"})) argv.push_back(a);
  test::Process::Options options = home.Env();
  options.log_path = home / "out.log";
  test::Process config(argv, options);

  ASSERT_TRUE(WaitForText(home / "out.log", "Please enter the config file name"))
      << test::ReadFile(home / "out.log");
  EXPECT_FALSE(Dumpable(config.pid()));
  EXPECT_EQ(CoreLimit(config.pid()), "0 0");
  config.Stop();
  ::close(held);
}

TEST(PrivateMemory, ConnectTalkingToTheService) {
  OpenHome home;
  test::WriteFile(home / ".corvishconfig",
                  "accesskeyid = 'AKID'\naccesskeysecret = 'secret'\nststoken = 'sts'\n", 0644);
  Listener service;  // takes the call and never answers: `connect` waits there
  test::Process::Options options = home.Env();
  options.env["CORVISH_ENDPOINT"] = "127.0.0.1:" + std::to_string(service.port());
  options.unset_env = {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY",         "http_proxy",
                       "ALL_PROXY",   "all_proxy",   "CORVISH_API_TIMEOUT"};
  options.log_path = home / "out.log";
  test::Process connect(AsNobody({CorvishPath(), "connect", "-i", "i1", "-r", "xx-test-1"}),
                        options);

  ASSERT_TRUE(service.Connected(30s)) << test::ReadFile(home / "out.log");
  EXPECT_FALSE(Dumpable(connect.pid()));
  EXPECT_EQ(CoreLimit(connect.pid()), "0 0");
}

}  // namespace
}  // namespace corvish::frontend_test
