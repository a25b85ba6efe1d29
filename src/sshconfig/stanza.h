#pragma once
// The ssh Host stanza that `add` appends, and the appending.
#include <string>
#include <string_view>

#include "common/error.h"
#include "local/file_lock.h"

namespace corvish::sshconfig {

struct StanzaArgs {
  std::string InstanceId;
  std::string RegionId;
  std::string ClientPath;
  std::string ConfigFile;
};

// How the ProxyCommand line is read: by a shell (/bin/sh), or, as OpenSSH on Windows does, by
// the started program's own command line parser.
enum class CommandQuoting { kShell, kWindows };

// `word` as written into the ProxyCommand line: ShellCommandWord or WindowsCommandWord.
std::string ProxyCommandWord(std::string_view word, CommandQuoting quoting);

// `word` written so that ssh hands exactly `word` to the shell it runs the command with. A
// word of only A-Z a-z 0-9 / . _ + , : @ - = (not starting with "=", which ssh would drop) is
// written as it is. Any other word is written in single quotes,
// with each ' written as \' and each \ as \\ between the quoted runs (ssh's own parser reads a
// backslash as an escape even inside quotes), and each % doubled (ssh expands % tokens
// before the shell sees the command). Control characters cannot be written: CheckStanzaArgs
// refuses them first.
std::string ShellCommandWord(std::string_view word);

// `word` written so that a Windows program's command line parser reads exactly `word`: a word
// of the plain characters above as it is, any other in double quotes, with a quote written
// as \" and the backslashes just before a quote (or the closing one) doubled; each % doubled
// for ssh.
std::string WindowsCommandWord(std::string_view word);

// The stanza text, starting with a blank line; the paths written by ProxyCommandWord.
std::string RenderStanza(const StanzaArgs& args, CommandQuoting quoting);

// The client path as ssh must start it: with the system's executable suffix (".exe" on
// Windows), unless the path already ends in it, in any case.
std::string WithExecutableSuffix(std::string path, std::string_view suffix);

// Refuses values the stanza cannot carry safely: an instance id or region that is not a plain
// name (ASCII letters, digits, ".", "_", "-"), a path with a control character, and a client
// path that is empty or starts with "-" (the shell's exec would take it for an option).
Status CheckStanzaArgs(const StanzaArgs& args);

// Appends `text` to the locked file `path` and closes it, whole or not at all, as
// local::AppendWhole does; a failed write's error reads "storeSSHConfigFileFailed: " first.
Status AppendStanza(local::LockedFile file, const std::string& path, const std::string& text);

}  // namespace corvish::sshconfig
