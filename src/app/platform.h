#pragma once
// The few things that differ between Windows and the other systems.
#include <optional>
#include <string>
#include <string_view>

namespace corvish::app {

// True when the program was started by a double click in the Windows shell (its parent is
// explorer.exe); always false elsewhere.
bool StartedFromGraphicalShell();

// Puts the standard streams into the state the program's bytes need, before anything else
// reads or writes them: binary on Windows, as they are elsewhere.
void PrepareStandardStreams();

// Has every large buffer (an answer body of up to a few MiB) mapped on its own, so that freeing
// it gives the memory back at once and the peak does not depend on the order of allocations.
void ReturnLargeBuffersWhenFreed();

// Whether ssh runs a ProxyCommand through a shell (/bin/sh), rather than starting the
// program itself as OpenSSH on Windows does.
bool ProxyCommandRunsInShell();

// Whether the user types commands into a POSIX shell, which reads '...' as one word; on
// Windows it is cmd.exe or PowerShell, which both read "..." instead.
bool ConsoleIsPosixShell();

// Keeps the process's memory out of core dumps and away from other processes of the same
// user (debuggers, /proc/<pid>/mem): for the commands that hold the access key secret and
// tokens. Best effort; nothing is reported.
void KeepMemoryPrivate();

// What an executable's file name ends in: ".exe" on Windows, nothing elsewhere.
std::string_view ExecutableSuffix();

// True when `path` names a regular file this user may run.
bool IsExecutableFile(const std::string& path);

// Where the running program itself is installed; nothing when the system does not say.
std::optional<std::string> OwnExecutablePath();

}  // namespace corvish::app
