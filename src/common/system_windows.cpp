#include <windows.h>
// after windows.h
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <shlwapi.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include "common/env.h"
#include "common/system.h"

namespace corvish::system {

std::tm LocalTime(std::time_t t, long* utc_offset_seconds) {
  std::tm local{};
  localtime_s(&local, &t);
  if (utc_offset_seconds != nullptr) {
    // The local wall time read as if it were UTC, minus the moment itself.
    std::tm copy = local;
    *utc_offset_seconds = static_cast<long>(_mkgmtime(&copy) - t);
  }
  return local;
}

std::string UserCacheDir() { return env::Get("LOCALAPPDATA"); }

std::string HostName() {
  // The Winsock call needs Winsock started; the system's own name needs nothing.
  std::array<char, MAX_COMPUTERNAME_LENGTH + 1> buf{};
  DWORD size = static_cast<DWORD>(buf.size());
  if (!GetComputerNameA(buf.data(), &size)) return "";
  return std::string(buf.data(), size);
}

long ProcessId() { return static_cast<long>(GetCurrentProcessId()); }

void SetEnv(const std::string& name, const std::string& value) {
  _putenv_s(name.c_str(), value.c_str());
}

// An empty value removes the variable on Windows.
void UnsetEnv(const std::string& name) { _putenv_s(name.c_str(), ""); }

int OpenToRead(const std::string& path) {
  return _open(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

int OpenToAppend(const std::string& path) {
  return _open(path.c_str(), _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY | _O_NOINHERIT,
               _S_IREAD | _S_IWRITE);
}

FileId IdOf(int fd) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), &info)) return {};
  return {info.dwVolumeSerialNumber,
          (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// Wildcards in the last component only, which is where ssh configurations put them.
Result<std::vector<std::string>> FilesMatching(const std::string& pattern) {
  std::vector<std::string> files;
  size_t slash = pattern.find_last_of("/\\");
  std::string dir = slash == std::string::npos ? "" : pattern.substr(0, slash + 1);
  WIN32_FIND_DATAA entry{};
  HANDLE find = FindFirstFileA(pattern.c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return files;
    return Fail("cannot expand " + pattern);
  }
  do {
    std::string name = entry.cFileName;
    if (name == "." || name == "..") continue;
    // FindFirstFile also matches 8.3 short names; keep only what the pattern itself names.
    if (!PathMatchSpecA(name.c_str(), pattern.substr(dir.size()).c_str())) continue;
    files.push_back(dir + name);
  } while (FindNextFileA(find, &entry));
  FindClose(find);
  std::sort(files.begin(), files.end());
  return files;
}

void IgnoreBrokenPipes() {}

// Windows descriptors always block: a call waits by itself.
void WaitWritable(int) {}
void WaitReadable(int) {}

const char* OsName() { return "windows"; }

const char* HomeVariable() { return "USERPROFILE"; }

char PathSeparator() { return '\\'; }

bool IsPathSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace corvish::system
