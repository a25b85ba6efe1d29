#include <pthread.h>
#include <signal.h>

#include <initializer_list>

#include "local/write_window.h"

namespace corvish::local {

struct WriteWindow::Saved {
  sigset_t mask;
  struct sigaction file_size_action;
};

WriteWindow::WriteWindow() : saved_(std::make_unique<Saved>()) {
  sigset_t held;
  sigfillset(&held);
  for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT}) {
    sigdelset(&held, fault);
  }
  // Ignored rather than held: Linux keeps a blocked signal pending even when it is ignored,
  // and it would end the process once the mask comes off.
  sigdelset(&held, SIGXFSZ);
  pthread_sigmask(SIG_BLOCK, &held, &saved_->mask);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGXFSZ, &ignore, &saved_->file_size_action);
}

WriteWindow::~WriteWindow() {
  // An ignored SIGXFSZ is dropped, not kept pending, so restoring its action first is safe;
  // a held SIGTERM and the like is delivered as the mask comes off.
  sigaction(SIGXFSZ, &saved_->file_size_action, nullptr);
  pthread_sigmask(SIG_SETMASK, &saved_->mask, nullptr);
}

}  // namespace corvish::local
