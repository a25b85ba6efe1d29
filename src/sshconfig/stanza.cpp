/*
 * Builds the Host stanza that add appends and writes it to a locked file. CheckStanzaArgs refuses
 * values the stanza cannot carry; WithExecutableSuffix adjusts the client path; ProxyCommandWord
 * quotes the client path and config file for the parser that will run the command; RenderStanza
 * puts them into fixed text; AppendStanza appends it. The quoting functions do nothing about
 * control characters and rely on CheckStanzaArgs having refused them.
 */
#include "sshconfig/stanza.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "common/text.h"
#include "local/append.h"

namespace corvish::sshconfig {
namespace {

// Characters that neither ssh's configuration parser nor the shell treats specially.
bool IsBareWordCharacter(char c) {
  // Quotes, backslash, blank, %, #, ~ and $ are absent, so any word holding one of them is quoted.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("/._+,:@-=").find(c) != std::string_view::npos;
}

}  // namespace

// Only a WriteFailed error gets the prefix; any other failure from AppendWhole is returned
// unchanged.
Status AppendStanza(local::LockedFile file, const std::string& path, const std::string& text) {
  auto appended = local::AppendWhole(std::move(file), path, text, "stanza");
  if (!appended && appended.error().As<local::WriteFailed>()) {
    return Fail(appended.error().Prefixed("storeSSHConfigFileFailed: "));
  }
  return appended;
}

std::string ProxyCommandWord(std::string_view word, CommandQuoting quoting) {
  return quoting == CommandQuoting::kShell ? ShellCommandWord(word) : WindowsCommandWord(word);
}

std::string WindowsCommandWord(std::string_view word) {
  // An empty word passes all_of and is returned empty.
  if (std::all_of(word.begin(), word.end(), IsBareWordCharacter) && !word.starts_with('=')) {
    return std::string(word);
  }
  // The command line's rules: inside double quotes, backslashes are plain unless a quote
  // follows them; then each one and the quote are escaped.
  std::string out = "\"";
  // A run of backslashes is held back because how many to write depends on the character after it.
  size_t backslashes = 0;
  for (char c : word) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Before a quote each pending backslash is doubled and one more escapes the quote: a\"b
    // becomes a\\\"b. Before any other character they are written as they were.
    out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
    if (c == '%') out += '%';
  }
  out.append(2 * backslashes, '\\');
  out += '"';
  return out;
}

std::string ShellCommandWord(std::string_view word) {
  if (std::all_of(word.begin(), word.end(), IsBareWordCharacter) && !word.starts_with('=')) {
    return std::string(word);
  }
  std::string out;
  // Whether a single-quoted run is open in `out`.
  bool quoted = false;
  for (char c : word) {
    bool special = c == '\'' || c == '\\';
    // Specials are written outside quotes and everything else inside. Example /it's: open ', write
    // /it, close ' at the quote, write \', reopen ' for s, close at the end, giving '/it'\''s'. A
    // lone ' becomes \' with no quotes at all.
    if (special == quoted) {  // leave or enter a quoted run
      out += '\'';
      quoted = !quoted;
    }
    if (special) {
      out += '\\';
      out += c;
    } else {
      out += c;
      // A % only ever appears inside a quoted run, where it is doubled for ssh's % expansion.
      if (c == '%') out += '%';
    }
  }
  if (quoted) out += '\'';
  return out;
}

// The instance id fills Host, HostName and --instance-id, and both ids are written unquoted, which
// relies on CheckStanzaArgs limiting them to plain names. stanza_test checks that ParseSshConfig
// reads this exact text back as an added block.
std::string RenderStanza(const StanzaArgs& a, CommandQuoting quoting) {
  return fmt::format(
      "\nHost {0}\n"
      "    HostName {0}\n"
      "    User root\n"
      "    ProxyCommand {2} connect --region-id={1} --instance-id={0} --config-file={3}\n"
      "    ServerAliveInterval 15\n"
      "    TCPKeepAlive no\n",
      a.InstanceId, a.RegionId, ProxyCommandWord(a.ClientPath, quoting),
      ProxyCommandWord(a.ConfigFile, quoting));
}

// The order decides which message a value with several faults gets: instance id, region id,
// control characters in either path, then the empty or dash-led client path.
Status CheckStanzaArgs(const StanzaArgs& a) {
  // Both stand bare in the stanza: in the Host line (where "*" would match every host), in
  // HostName and in the ProxyCommand that the shell runs.
  if (auto why = text::WhyNotPlainName("instance id", a.InstanceId)) return Fail(*why);
  if (auto why = text::WhyNotPlainName("region id", a.RegionId)) return Fail(*why);
  const std::pair<const char*, const std::string*> paths[] = {
      {"proxy client path", &a.ClientPath},
      {"credential config file path", &a.ConfigFile},
  };
  for (auto [what, value] : paths) {
    if (text::HasControl(*value)) {
      return Fail(fmt::format("{} {} contains a line break or another control character", what,
                              text::Quote(*value)));
    }
  }
  // Only the client path must be non-empty; an empty ConfigFile passes.
  if (a.ClientPath.empty()) return Fail("proxy client path is empty");
  if (a.ClientPath.starts_with('-')) {
    return Fail(
        fmt::format("proxy client path {} may not start with \"-\"", text::Quote(a.ClientPath)));
  }
  return {};
}

std::string WithExecutableSuffix(std::string path, std::string_view suffix) {
  if (path.size() < suffix.size() || text::ToLower(std::string_view(path).substr(
                                         path.size() - suffix.size())) != text::ToLower(suffix)) {
    path += suffix;
  }
  return path;
}

}  // namespace corvish::sshconfig
