#include "local/write_window.h"

#include <pthread.h>

#include <initializer_list>

namespace corvish::local {

WriteWindow::WriteWindow() {
  sigset_t held;
  sigfillset(&held);
  for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT}) {
    sigdelset(&held, fault);
  }
  // Ignored rather than held: Linux keeps a blocked signal pending even when it is ignored,
  // and it would end the process once the mask comes off.
  sigdelset(&held, SIGXFSZ);
  pthread_sigmask(SIG_BLOCK, &held, &old_mask_);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGXFSZ, &ignore, &old_file_size_action_);
}

WriteWindow::~WriteWindow() {
  // An ignored SIGXFSZ is dropped, not kept pending, so restoring its action first is safe;
  // a held SIGTERM and the like is delivered as the mask comes off.
  sigaction(SIGXFSZ, &old_file_size_action_, nullptr);
  pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
}

}  // namespace corvish::local
