#include <windows.h>
// after windows.h, which it needs
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <tlhelp32.h>

#include <string>

#include "app/platform.h"

namespace corvish::app {
namespace {

// The executable name of process `pid`, or "" when it is gone.
std::string ProcessName(DWORD pid, DWORD* parent) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return "";
  PROCESSENTRY32 entry{};
  entry.dwSize = sizeof entry;
  std::string name;
  for (BOOL ok = Process32First(snapshot, &entry); ok; ok = Process32Next(snapshot, &entry)) {
    if (entry.th32ProcessID == pid) {
      name = entry.szExeFile;
      if (parent != nullptr) *parent = entry.th32ParentProcessID;
      break;
    }
  }
  CloseHandle(snapshot);
  return name;
}

}  // namespace

bool StartedFromGraphicalShell() {
  DWORD parent = 0;
  ProcessName(GetCurrentProcessId(), &parent);
  return parent != 0 && ProcessName(parent, nullptr) == "explorer.exe";
}

// The Windows heap returns large blocks on its own.
void ReturnLargeBuffersWhenFreed() {}

void PrepareStandardStreams() {
  // Text mode would turn the tunnel's "\n" bytes into "\r\n" on the way out, write the
  // stanza `add` appends with CRLF, and drop the carriage return of Return at a console.
  for (int fd : {0, 1, 2}) _setmode(fd, _O_BINARY);
}

bool ProxyCommandRunsInShell() { return false; }

bool ConsoleIsPosixShell() { return false; }

// Windows writes no core files of its own accord; crash dumps are the user's choice.
void KeepMemoryPrivate() {}

std::string_view ExecutableSuffix() { return ".exe"; }

bool IsExecutableFile(const std::string& path) {
  struct _stat64 st {};
  return _stat64(path.c_str(), &st) == 0 && (st.st_mode & _S_IFREG) != 0;
}

std::optional<std::string> OwnExecutablePath() {
  char buf[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
  if (n == 0 || n >= sizeof buf) return std::nullopt;
  return std::string(buf, n);
}

}  // namespace corvish::app
