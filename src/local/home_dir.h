#pragma once
// The user's home folder and the paths the program keeps there.
#include <string>
#include <string_view>

#include "common/error.h"

namespace corvish::local {

// HOME, else USERPROFILE, else HOMEDRIVE followed by HOMEPATH; read afresh on every call.
Result<std::string> FindHomeDir();
// FindHomeDir once; the first success is kept for the rest of the process.
Result<std::string> HomeDir();

// "~" and "~/rest" (or "~\rest") become the home folder joined with rest; any other path is
// returned as given. "~name/..." is refused: other users' homes are not looked up.
Result<std::string> TryExpandDir(std::string_view origin_path);
// TryExpandDir, with a failure logged fatally (exit status 1).
std::string ExpandDir(std::string_view origin_path);

// Both print "Home Directory: <home>\n" on standard output on every call; no home is fatal.
std::string GetDefaultConfigFilePath();
std::string GetDefaultSshConfigFilePath();

}  // namespace corvish::local
