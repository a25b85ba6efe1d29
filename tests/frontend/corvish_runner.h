#pragma once
// Runs the built corvish with a throw-away home folder.
#include <string>
#include <vector>

#include "tests/support/peers.h"

namespace corvish::frontend_test {

inline std::string CorvishPath() { return test::BinaryDir() + "/src/app/corvish"; }

// A home folder of its own, with .ssh in it, for every test.
class Home {
 public:
  Home() { test::RunCommand({"mkdir", "-p", dir_ / ".ssh"}); }
  const std::string& path() const { return dir_.path(); }
  std::string operator/(const std::string& name) const { return dir_ / name; }

  test::RunResult Run(std::vector<std::string> args, const std::string& input = "") const {
    args.insert(args.begin(), CorvishPath());
    test::Process::Options options;
    options.env["HOME"] = dir_.path();
    options.cwd = dir_.path();
    return test::RunCommand(args, input, options, std::chrono::seconds(30));
  }

 private:
  test::TempDir dir_;
};

}  // namespace corvish::frontend_test
