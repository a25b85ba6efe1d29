#pragma once
// Words of the command lines corvish suggests for the user to copy into a console: each
// reads back as exactly the word given, in the shell that system's users type into.
#include <string>
#include <string_view>

namespace corvish::app {

// For a POSIX shell: a word of letters, digits and . _ - / : = + , @ % as it is; any other in
// single quotes, each ' written as '\''.
std::string PosixShellWord(std::string_view word);

// For cmd.exe and PowerShell alike: a plain word (as above) as it is; any other in double
// quotes, which both read as one word (backslashes before the closing quote doubled, as the
// program's own parser then needs them). PowerShell expands $ and ` inside double quotes, and
// cmd.exe has no escape for ", so a word holding one of those is given in PowerShell's single
// quotes instead (cmd.exe then keeps the quotes, and the command fails rather than running
// something else).
std::string WindowsConsoleWord(std::string_view word);

// The form for this system's console: WindowsConsoleWord on Windows, PosixShellWord elsewhere.
std::string SuggestedWord(std::string_view word);

}  // namespace corvish::app
