#pragma once
// The few answers the operating system gives differently on Windows and elsewhere; each
// platform has its own file behind these declarations (system_posix.cpp, system_windows.cpp).
#include <cstdint>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"

namespace corvish::system {

// The local time of `t`; `utc_offset_seconds` gets its distance from UTC (east positive).
std::tm LocalTime(std::time_t t, long* utc_offset_seconds = nullptr);

// The system's name as the user agent tells it: "windows", "linux", "darwin", "freebsd".
const char* OsName();

// The environment variable that names the user's home folder: USERPROFILE on Windows, HOME.
const char* HomeVariable();

// The separator a path is written with ('\\' on Windows, '/'), and whether `c` separates
// path parts ('/' is one on Windows too).
char PathSeparator();
bool IsPathSeparator(char c);

// The folder for the user's non-essential cached files: $XDG_CACHE_HOME when it is an absolute
// path, else $HOME/.cache; %LOCALAPPDATA% on Windows. "" when none is known.
std::string UserCacheDir();

// This machine's name; "" when the system does not say.
std::string HostName();

long ProcessId();

// Sets an environment variable of this process (for the code that reads it later).
void SetEnv(const std::string& name, const std::string& value);
void UnsetEnv(const std::string& name);

// A write to a pipe or socket whose reader has gone fails with an error instead of ending
// the process (SIGPIPE; Windows has no such signal).
void IgnoreBrokenPipes();

// open(2) for reading without ever waiting (a FIFO) or taking a terminal; binary on Windows.
// -1 with errno set on failure.
int OpenToRead(const std::string& path);

// open(2) for appending, created when missing (mode 0666 before the umask); binary on
// Windows. Neither is passed on to child processes. -1 with errno set on failure.
int OpenToAppend(const std::string& path);

// Which file an open descriptor is: equal for two names of one file.
using FileId = std::pair<std::uint64_t, std::uint64_t>;
FileId IdOf(int fd);

// The files a shell pattern (*, ?, [...]) names, sorted; none when nothing matches.
Result<std::vector<std::string>> FilesMatching(const std::string& pattern);

// Wait until `fd` has room for a write, or something to read; only a descriptor in
// non-blocking mode can make a call return before that.
void WaitWritable(int fd);
void WaitReadable(int fd);

}  // namespace corvish::system
