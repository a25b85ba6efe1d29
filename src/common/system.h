#pragma once
// The few answers the operating system gives differently on Windows and elsewhere; each
// platform has its own file behind these declarations (system_posix.cpp, system_windows.cpp).
#include <ctime>
#include <string>

namespace corvish::system {

// The local time of `t`; `utc_offset_seconds` gets its distance from UTC (east positive).
std::tm LocalTime(std::time_t t, long* utc_offset_seconds = nullptr);

// This machine's name; "" when the system does not say.
std::string HostName();

long ProcessId();

// Sets an environment variable of this process (for the code that reads it later).
void SetEnv(const std::string& name, const std::string& value);

// Waits until `fd` has room for a write; only a descriptor in non-blocking mode can lack it.
void WaitWritable(int fd);

}  // namespace corvish::system
