// `config` at a real terminal (a pseudo-terminal): the secret and the token are not echoed,
// the Return key ends the token, and the terminal is left as it was found.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "tests/frontend/corvish_runner.h"

namespace corvish::frontend_test {
namespace {

class Terminal {
 public:
  explicit Terminal(const std::string& home) {
    pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      ::setenv("HOME", home.c_str(), 1);
      if (::chdir(home.c_str()) != 0) ::_exit(127);
      std::string path = CorvishPath();
      ::execl(path.c_str(), path.c_str(), "config", static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~Terminal() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }
  bool Started() const { return pid_ > 0; }

  // Reads what the terminal shows until `text` has appeared (true) or the time is up.
  bool WaitFor(const std::string& text, std::chrono::seconds timeout = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (screen_.find(text, checked_) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !ReadSome(static_cast<int>(left.count()))) return false;
    }
    checked_ = screen_.find(text, checked_) + text.size();
    return true;
  }
  void Type(const std::string& keys) {
    ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  // Reads until the program has closed the terminal; its exit status, -1 on timeout.
  int Finish() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return -1;  // still running: the destructor kills it
      if (!ReadSome(static_cast<int>(left.count()))) {
        if (!closed_) return -1;
        break;
      }
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  bool EchoIsOn() {
    struct termios t {};
    return ::tcgetattr(master_, &t) == 0 && (t.c_lflag & ECHO) != 0;
  }
  const std::string& screen() const { return screen_; }

 private:
  bool ReadSome(int timeout_ms) {
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return false;
    char buf[4096];
    ssize_t n = ::read(master_, buf, sizeof buf);
    if (n <= 0) {  // EIO once the program has gone
      closed_ = true;
      return false;
    }
    screen_.append(buf, static_cast<size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int master_ = -1;
  std::string screen_;
  size_t checked_ = 0;
  bool closed_ = false;
};

TEST(HiddenInput, SecretsAreNotEchoed) {
  Home home;
  Terminal term(home.path());
  ASSERT_TRUE(term.Started());
  ASSERT_TRUE(term.EchoIsOn());

  ASSERT_TRUE(term.WaitFor("other corvish commands)\r\n")) << term.screen();
  term.Type("~/c\n");
  ASSERT_TRUE(term.WaitFor("Please enter regionId:\r\n")) << term.screen();
  term.Type("visible-region\n");
  ASSERT_TRUE(term.WaitFor("Please enter accessKeyID:\r\n")) << term.screen();
  term.Type("visible-id\n");
  ASSERT_TRUE(term.WaitFor("Please enter accessKeySecret:\r\n")) << term.screen();
  term.Type("hidden-secret\n");
  ASSERT_TRUE(term.WaitFor("Please enter stsToken:\r\n")) << term.screen();
  // The Return key sends a carriage return; it must end the token.
  term.Type("hidden-token\r");
  EXPECT_EQ(term.Finish(), 0) << term.screen();

  // The ordinary answers are echoed, so the check below would see an echoed secret.
  EXPECT_NE(term.screen().find("visible-region"), std::string::npos) << term.screen();
  EXPECT_NE(term.screen().find("visible-id"), std::string::npos);
  EXPECT_EQ(term.screen().find("hidden-secret"), std::string::npos) << term.screen();
  EXPECT_EQ(term.screen().find("hidden-token"), std::string::npos) << term.screen();
  EXPECT_TRUE(term.EchoIsOn());

  EXPECT_EQ(test::ReadFile(home / "c"),
            "accesskeyid = 'visible-id'\naccesskeysecret = 'hidden-secret'\n"
            "regionid = 'visible-region'\nststoken = 'hidden-token'\n");
}

TEST(HiddenInput, InterruptRestoresTheEcho) {
  Home home;
  Terminal term(home.path());
  ASSERT_TRUE(term.Started());
  ASSERT_TRUE(term.WaitFor("other corvish commands)\r\n")) << term.screen();
  term.Type("\n\n\n");
  ASSERT_TRUE(term.WaitFor("Please enter accessKeySecret:\r\n")) << term.screen();
  EXPECT_FALSE(term.EchoIsOn());
  term.Type("\x03");  // Ctrl-C
  term.Finish();
  EXPECT_TRUE(term.EchoIsOn());
}

}  // namespace
}  // namespace corvish::frontend_test
