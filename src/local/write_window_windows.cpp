#include <windows.h>

#include <condition_variable>
#include <mutex>

#include "local/write_window.h"

namespace corvish::local {
namespace {

std::mutex g_mutex;
std::condition_variable g_closed;
int g_open = 0;

// Runs on a thread of its own when Ctrl+C comes or the console closes: it waits for every
// window to close and then lets the default handler end the process.
BOOL WINAPI WaitForWindows(DWORD) {
  std::unique_lock lock(g_mutex);
  g_closed.wait(lock, [] { return g_open == 0; });
  return FALSE;
}

}  // namespace

struct WriteWindow::Saved {};

WriteWindow::WriteWindow() {
  std::lock_guard lock(g_mutex);
  if (g_open++ == 0) SetConsoleCtrlHandler(WaitForWindows, TRUE);
}

WriteWindow::~WriteWindow() {
  std::lock_guard lock(g_mutex);
  if (--g_open == 0) {
    SetConsoleCtrlHandler(WaitForWindows, FALSE);
    g_closed.notify_all();
  }
}

}  // namespace corvish::local
