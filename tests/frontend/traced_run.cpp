#include "tests/frontend/traced_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace corvish::frontend_test {
namespace {

void* AsData(std::uintptr_t value) { return reinterpret_cast<void*>(value); }

std::string ReadAll(int fd) {
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  return out;
}

// Waits for the next stop or the end, giving up (and killing the child) after a minute.
int WaitChild(pid_t pid) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  for (;;) {
    int status = 0;
    pid_t got = ::waitpid(pid, &status, WNOHANG | __WALL);
    if (got == pid) return status;
    if (got < 0) throw std::runtime_error("waitpid failed");
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, __WALL);
      throw std::runtime_error("the traced program did not finish");
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

}  // namespace

TracedResult RunTraced(const TracedCommand& command, long nr,
                       const std::function<void(pid_t, const SyscallArgs&)>& at_entry) {
  std::map<std::string, std::string> merged;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv(*e);
    if (auto eq = kv.find('='); eq != std::string::npos)
      merged[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : command.env) merged[k] = v;
  // LeakSanitizer cannot run in a traced process: it would fail the child at its exit.
  if (auto it = merged.find("ASAN_OPTIONS"); it != merged.end()) it->second += ":detect_leaks=0";
  std::vector<std::string> env;
  for (const auto& [k, v] : merged) env.push_back(k + "=" + v);
  std::vector<char*> cargv, cenv;
  for (const auto& a : command.argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  for (const auto& e : env) cenv.push_back(const_cast<char*>(e.c_str()));
  cenv.push_back(nullptr);

  // Pipes, not files, for the output: a file-size limit must not hit the test's capture.
  // The input and the output are small enough for the pipes' buffers.
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) {
    throw std::runtime_error("pipe failed");
  }
  if (::write(in[1], command.input.data(), command.input.size()) !=
      static_cast<ssize_t>(command.input.size())) {
    throw std::runtime_error("input too long for the pipe");
  }
  ::close(in[1]);

  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    if (!command.cwd.empty() && ::chdir(command.cwd.c_str()) != 0) ::_exit(127);
    if (command.file_size_limit) {
      rlimit limit{*command.file_size_limit, *command.file_size_limit};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(127);
    }
    ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    ::raise(SIGSTOP);  // the tracer sets its options here
    ::execve(cargv[0], cargv.data(), cenv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);

  TracedResult result;
  int status = WaitChild(pid);
  ::ptrace(PTRACE_SETOPTIONS, pid, nullptr,
           AsData(PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL));
  int deliver = 0;
  for (;;) {
    ::ptrace(PTRACE_SYSCALL, pid, nullptr, AsData(deliver));
    deliver = 0;
    status = WaitChild(pid);
    if (WIFEXITED(status) || WIFSIGNALED(status)) break;
    int sig = WSTOPSIG(status);
    if (sig == (SIGTRAP | 0x80)) {
      __ptrace_syscall_info info{};
      ::ptrace(PTRACE_GET_SYSCALL_INFO, pid, AsData(sizeof info), &info);
      if (info.op == PTRACE_SYSCALL_INFO_ENTRY && static_cast<long>(info.entry.nr) == nr) {
        SyscallArgs args;
        for (size_t i = 0; i < args.size(); ++i) args[i] = info.entry.args[i];
        at_entry(pid, args);
      }
    } else if (sig == SIGTRAP && (status >> 16) != 0) {
      // an exec event: nothing to deliver
    } else {
      deliver = sig;  // a signal for the program: hand it on
    }
  }
  result.status = status;
  result.out = ReadAll(out[0]);
  result.err = ReadAll(err[0]);
  ::close(out[0]);
  ::close(err[0]);
  return result;
}

}  // namespace corvish::frontend_test
