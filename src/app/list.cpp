// The `list` command: the ssh hosts whose ProxyCommand runs corvish connect.
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>

#include "app/command.h"
#include "app/options.h"
#include "app/platform.h"
#include "common/text.h"
#include "local/file_facts.h"
#include "local/home_dir.h"
#include "sshconfig/scan.h"

namespace corvish::app {
namespace {

// "yes" when the proxy client can run; otherwise says whether the path is absent, is not a regular
// file, or is a regular file that cannot be run.
std::string ClientState(const std::string& path) {
  if (IsExecutableFile(path)) return "yes";
  local::FileFacts facts = local::FactsOf(path);
  if (!facts.exists()) return "missing";
  return facts.regular ? "not-executable" : "not-a-file";
}

// Columns padded to a common width; the last one is not padded.
std::string Table(const std::vector<std::vector<std::string>>& rows) {
  // The widths grow to the longest row, so rows of different lengths still line up; each column is
  // as wide as its longest cell.
  std::vector<size_t> widths;
  for (const auto& row : rows) {
    widths.resize(std::max(widths.size(), row.size()));
    for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  }
  std::string out;
  for (const auto& row : rows) {
    for (size_t i = 0; i < row.size(); ++i) {
      // Every cell but the last in a row gets padding plus two spaces, and the last ends the line
      // unpadded; with "HOST" and "web" in column one, "web" becomes "web " and then two spaces.
      out += i + 1 < row.size() ? fmt::format("{:<{}}  ", row[i], widths[i]) : row[i] + "\n";
    }
  }
  return out;
}

int ListHosts() {
  // An empty --ssh-config means the default path; a given one goes through local::ExpandDir.
  std::string path = sshConfigPath.empty() ? local::GetDefaultSshConfigFilePath()
                                           : local::ExpandDir(sshConfigPath);
  auto scan = sshconfig::ScanSshConfig(path);
  // No ssh configuration yet means no host was added: nothing to list, not a failure.
  if (!scan && scan.error().As<sshconfig::FileMissing>()) {
    std::printf("No hosts added by corvish: %s does not exist.\n", text::Shown(path).c_str());
    return 0;
  }
  if (!scan) {
    std::fprintf(stderr, "List hosts failed: %s\n",
                 text::Shown(scan.error().Text(), text::Escaping::kControlBytes).c_str());
    return 1;
  }
  std::vector<std::vector<std::string>> rows = {
      {"HOST", "INSTANCE", "REGION", "CREDENTIALS", "CLIENT", "RUNNABLE", "WHERE"}};
  for (const sshconfig::FoundBlock& found : scan->blocks) {
    const sshconfig::SshBlock& block = found.block;
    if (block.is_match || !block.proxy) continue;
    std::string host;
    // The Host patterns are joined with single spaces into one HOST cell.
    for (const std::string& pattern : block.patterns) host += (host.empty() ? "" : " ") + pattern;
    const sshconfig::ProxyCall& call = *block.proxy;
    rows.push_back({text::Shown(host), call.instance_id, call.region_id,
                    text::Shown(call.config_file), text::Shown(call.client_path),
                    ClientState(call.client_path),
                    fmt::format("{}:{}", text::Shown(found.file), block.line)});
  }
  // A table with only the header row means no stanza fits, which is a success with its own
  // message.
  if (rows.size() == 1) {
    std::printf("No hosts added by corvish in %s.\n", text::Shown(path).c_str());
  } else {
    std::fputs(Table(rows).c_str(), stdout);
  }
  // Standard output is flushed before the problems go to stderr, so the table comes first when
  // both streams share a terminal.
  std::fflush(stdout);
  for (const std::string& problem : scan->problems) {
    std::fprintf(stderr, "Error: %s\n",
                 text::Shown(problem, text::Escaping::kControlBytes).c_str());
  }
  // Problems found while scanning still let the table print, but they make the exit status 1.
  return scan->problems.empty() ? 0 : 1;
}

}  // namespace

std::unique_ptr<Command> NewListCommand() {
  auto cmd = NewCommand("list", "corvish list", "list the added orra instance hosts",
                        "List the ssh hosts that corvish add wrote: the instance, region,\n"
                        "credential config file and proxy client path of each, whether that\n"
                        "client can run, and where the stanza is (files named by Include too).\n"
                        "For example:\n\n"
                        "  corvish list\n"
                        "  corvish list --ssh-config=~/.ssh/config.d/orra\n");
  AddStringOption(*cmd, "-s,--ssh-config", sshConfigPath, "~/.ssh/config", "ssh config file path");
  cmd->action = ListHosts;
  return cmd;
}

}  // namespace corvish::app
