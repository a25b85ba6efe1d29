#include <winsock2.h>
#include <windows.h>
// after windows.h
#include <process.h>

#include <array>
#include <cstdlib>
#include <mutex>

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

// Windows descriptors always block: a write waits for room by itself.
void WaitWritable(int) {}

}  // namespace corvish::system
