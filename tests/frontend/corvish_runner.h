#pragma once
// Runs the built corvish with a throw-away home folder.
#include <string>
#include <vector>

#include "tests/support/peers.h"
#include "tests/support/programs.h"

namespace corvish::frontend_test {

// The stanza `add` appends, for paths that need no quoting.
inline std::string Stanza(const std::string& id, const std::string& region,
                          const std::string& client, const std::string& config) {
  return "\nHost " + id + "\n    HostName " + id + "\n    User root\n    ProxyCommand " + client +
         " connect --region-id=" + region + " --instance-id=" + id + " --config-file=" + config +
         "\n    ServerAliveInterval 15\n    TCPKeepAlive no\n";
}

inline std::string CorvishPath() { return test::kCorvishBin; }

// A home folder of its own, with .ssh in it, for every test.
class Home {
 public:
  Home() { test::RunCommand({"mkdir", "-p", dir_ / ".ssh"}); }
  const std::string& path() const { return dir_.path(); }
  std::string operator/(const std::string& name) const { return dir_ / name; }

  // HOME and the working folder.
  test::Process::Options Env() const {
    test::Process::Options options;
    options.env["HOME"] = dir_.path();
    options.cwd = dir_.path();
    return options;
  }

  test::RunResult Run(std::vector<std::string> args, const std::string& input = "") const {
    args.insert(args.begin(), CorvishPath());
    return test::RunCommand(args, input, Env(), std::chrono::seconds(30));
  }

 private:
  test::TempDir dir_;
};

}  // namespace corvish::frontend_test
