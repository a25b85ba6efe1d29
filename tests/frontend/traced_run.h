#pragma once
// Runs a program under ptrace and holds it at the entry of a chosen system call, so that a
// test can act (send a signal, change a file) at an exact point of the program's work.
#include <sys/resource.h>
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace corvish::frontend_test {

struct TracedCommand {
  std::vector<std::string> argv = {};
  std::map<std::string, std::string> env = {};  // added to the test's own environment
  std::string cwd = "";
  std::string input = "";                      // standard input, then its end
  std::optional<rlim_t> file_size_limit = {};  // RLIMIT_FSIZE, in bytes
};

struct TracedResult {
  int status = -1;  // as waitpid reports it
  std::string out, err;
};

// The arguments of the system call being entered.
using SyscallArgs = std::array<std::uint64_t, 6>;

// Runs `command` to its end; at every entry of system call `nr`, the program waits while
// `at_entry(pid, args)` runs. Signals the program gets are delivered as usual.
TracedResult RunTraced(const TracedCommand& command, long nr,
                       const std::function<void(pid_t, const SyscallArgs&)>& at_entry);

}  // namespace corvish::frontend_test
