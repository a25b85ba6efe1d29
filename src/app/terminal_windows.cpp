#include <windows.h>
// after windows.h
#include <io.h>

#include <atomic>

#include "app/terminal.h"

namespace corvish::app {
namespace {

// The console and its mode to put back if Ctrl+C ends the program while input is hidden.
std::atomic<HANDLE> g_console{nullptr};
DWORD g_saved_mode = 0;

BOOL WINAPI RestoreOnInterrupt(DWORD) {
  if (HANDLE console = g_console.exchange(nullptr)) SetConsoleMode(console, g_saved_mode);
  return FALSE;  // and let the default handler end the process
}

}  // namespace

// `return_ends_line` needs nothing here: a console in line mode hands over Return as "\r\n",
// and the standard streams are binary, so the reader sees the carriage return.
HiddenInput::HiddenInput(int fd, bool /*return_ends_line*/) : fd_(fd) {
  HANDLE console = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  DWORD mode = 0;
  if (console == INVALID_HANDLE_VALUE || !GetConsoleMode(console, &mode)) return;
  g_saved_mode = mode;
  g_console = console;
  SetConsoleCtrlHandler(RestoreOnInterrupt, TRUE);
  if (!SetConsoleMode(console, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT))) {
    g_console = nullptr;
    SetConsoleCtrlHandler(RestoreOnInterrupt, FALSE);
    return;
  }
  active_ = true;
}

HiddenInput::~HiddenInput() {
  if (!active_) return;
  if (HANDLE console = g_console.exchange(nullptr)) SetConsoleMode(console, g_saved_mode);
  SetConsoleCtrlHandler(RestoreOnInterrupt, FALSE);
}

}  // namespace corvish::app
