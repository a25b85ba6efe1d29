#pragma once
// Real peers for tests: child processes on loopback, free ports, temporary folders,
// a throw-away CA. Every process a test starts is stopped by the pid it recorded.
#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace corvish::test {

// A folder under /tmp removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content, int mode = 0644);

// A port that was free on 127.0.0.1 a moment ago, never the same twice in one process.
int FreePort();
// True once something accepts TCP connections on 127.0.0.1:port. The default wait is long
// because a peer starting on a loaded machine may take seconds; a ready peer ends it early.
bool WaitForPort(int port, std::chrono::milliseconds timeout = std::chrono::seconds(30));

// A background child process; stopped (SIGTERM, then SIGKILL) when the object goes.
class Process {
 public:
  struct Options {
    std::map<std::string, std::string> env = {};  // added to (or replacing in) the environment
    std::vector<std::string> unset_env = {};
    std::string log_path = "";  // stdout and stderr go here; /dev/null when empty
    std::string cwd = "";
  };
  Process(std::vector<std::string> argv, Options options);
  explicit Process(std::vector<std::string> argv) : Process(std::move(argv), Options{}) {}
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  pid_t pid() const { return pid_; }
  bool Running();
  // Waits for the exit; its status or nullopt after the timeout.
  std::optional<int> Wait(std::chrono::milliseconds timeout);
  void Stop();

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Runs a command to its end, feeding `input` on stdin.
struct RunResult {
  int exit_code = -1;  // -1 when killed by a signal or timed out
  std::string out, err;
};
RunResult RunCommand(const std::vector<std::string>& argv, const std::string& input = "",
                     const Process::Options& options = {},
                     std::chrono::milliseconds timeout = std::chrono::seconds(60));

// A CA and a server certificate for localhost and 127.0.0.1 (the stand-in's maker), written
// into `dir` as ca.pem, ca.key, server.pem, server.key.
struct TestCa {
  std::string ca_pem, ca_key, server_pem, server_key;
};
TestCa MakeTestCa(const std::string& dir);
// One such CA for the whole test program, made on first use; for tests that need a CA of
// their own beside it (a stranger), MakeTestCa.
const TestCa& SharedTestCa();

// The source tree, for the scripts tests run; built programs are in tests/support/programs.h.
std::string SourceDir();

}  // namespace corvish::test
