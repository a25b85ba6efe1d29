/*
 * Hides typed input on a POSIX terminal for as long as a HiddenInput lives. The constructor saves
 * the terminal settings, installs handlers for four ending signals, then clears ECHO; the
 * destructor puts the settings and the previous handlers back. The saved settings and descriptor
 * are file-level globals so the signal handler can reach them, and each construction overwrites
 * them.
 */
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include "app/terminal.h"

namespace corvish::app {
namespace {

// The settings to put back if a signal ends the program while input is hidden.
struct termios g_saved;
// -1 means there is nothing to restore. The handler checks it before touching the terminal, and
// sig_atomic_t keeps that read consistent inside a handler.
volatile sig_atomic_t g_saved_fd = -1;
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction g_old_actions[sizeof kSignals / sizeof kSignals[0]];

void RestoreHandlers() {
  g_saved_fd = -1;
  for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
    ::sigaction(kSignals[i], &g_old_actions[i], nullptr);
  }
}

// Restores the saved settings, resets the signal to its default action and raises it again, so the
// process still ends by that signal.
void RestoreAndReraise(int sig) {
  if (g_saved_fd >= 0) ::tcsetattr(g_saved_fd, TCSANOW, &g_saved);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

}  // namespace

HiddenInput::HiddenInput(int fd, bool return_ends_line) : fd_(fd) {
  struct termios current;
  // If this is not a terminal or tcgetattr fails, active_ stays false and the destructor does
  // nothing.
  if (::tcgetattr(fd, &current) != 0) return;
  struct termios hidden = current;
  hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  // Clearing ICRNL and IGNCR keeps Return as '\r' rather than translating or dropping it. Setting
  // VEOL to '\r' makes it end the canonical line.
  if (return_ends_line) {
    hidden.c_iflag &= ~static_cast<tcflag_t>(ICRNL | IGNCR);
    hidden.c_cc[VEOL] = '\r';
  }
  // Saved before the handlers are installed, so a signal that arrives right after finds settings
  // to restore.
  g_saved = current;
  g_saved_fd = fd;
  struct sigaction action {};
  action.sa_handler = RestoreAndReraise;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
    ::sigaction(kSignals[i], &action, &g_old_actions[i]);
  }
  // TCSANOW: what was typed ahead stays in the queue.
  if (::tcsetattr(fd, TCSANOW, &hidden) != 0) {
    // The terminal was never changed, so only the handlers and the saved descriptor are undone.
    RestoreHandlers();
    return;
  }
  active_ = true;
}

HiddenInput::~HiddenInput() {
  if (!active_) return;
  ::tcsetattr(fd_, TCSANOW, &g_saved);
  RestoreHandlers();
}

}  // namespace corvish::app
