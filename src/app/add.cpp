// The `add` command: registers an instance as an ssh host.
#include <fmt/format.h>

#include <cstdio>
#include <functional>

#include "app/command.h"
#include "app/options.h"
#include "app/platform.h"
#include "app/suggested_word.h"
#include "common/system.h"
#include "common/text.h"
#include "local/credential_config.h"
#include "local/file_lock.h"
#include "local/home_dir.h"
#include "sshconfig/scan.h"
#include "sshconfig/stanza.h"

namespace corvish::app {
namespace {

// The remove command that undoes this add.
std::string RemoveCommandLine() {
  std::string line = "corvish remove --instance-id=" + SuggestedWord(instanceId);
  auto home = local::HomeDir();
  bool default_file = home && (sshConfigPath == *home + "/.ssh/config" ||
                               sshConfigPath == local::TryExpandDir("~/.ssh/config").value_or(""));
  if (!default_file) line += " --ssh-config=" + SuggestedWord(sshConfigPath);
  return line;
}

void Warn(const std::string& text) {
  std::fputs(text::Shown("Warning: " + text, text::Escaping::kControlBytes).c_str(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

// Runs before the stanza is written, under the file's lock (the paths are expanded by then):
// another stanza for the host, which ssh would use instead of the new one.
void WarnAboutEarlierStanzas() {
  auto scan = sshconfig::ScanSshConfig(sshConfigPath);
  if (!scan) return;
  std::vector<std::string> others;
  for (const sshconfig::FoundBlock& found : scan->blocks) {
    if (found.block.is_match || !sshconfig::NamesHost(found.block, instanceId)) continue;
    others.push_back(fmt::format("{}:{}", found.file, found.block.line));
  }
  if (!others.empty()) {
    Warn(fmt::format(
        "host {} already has a stanza at {}, and ssh uses the first one it finds. To keep only "
        "the new one, run {} and add the host again.",
        instanceId, fmt::join(others, ", "), RemoveCommandLine()));
  }
}

// Runs after the stanza is written: a client that ssh could not run.
void WarnAboutClient() {
  if (IsExecutableFile(clientPath)) return;
  std::string fix = "--proxy-client-path= naming the corvish program";
  if (auto self = OwnExecutablePath()) {
    std::string_view suffix = ExecutableSuffix();  // add appends it again
    if (!suffix.empty() && self->ends_with(suffix)) self->resize(self->size() - suffix.size());
    fix = fmt::format("--proxy-client-path={} (where this corvish is installed)",
                      SuggestedWord(*self));
  }
  Warn(fmt::format(
      "the proxy client path {} is not an executable file, so ssh to {} would fail with \"not "
      "found\". Run {}, then add the host again with {}.",
      text::Shown(clientPath), instanceId, RemoveCommandLine(), fix));
}

// Fills in the region (from the credential file when none was given) and the paths, then
// appends the stanza for `instanceId` to the ssh configuration file. `before_writing` runs
// once the file is open and locked against corvish's other writers, before the stanza goes in.
Status genProxyConfig(const std::function<void()>& before_writing) {
  if (regionId.empty()) {
    local::CredentialConfig credentials = local::GetCredentialCfg(local::ExpandDir(configFile));
    if (credentials.RegionId.empty()) return Fail("regionId is required");
    regionId = credentials.RegionId;
  }
  sshConfigPath = sshConfigPath.empty() ? local::GetDefaultSshConfigFilePath()
                                        : local::ExpandDir(sshConfigPath);
  clientPath = sshconfig::WithExecutableSuffix(local::ExpandDir(clientPath), ExecutableSuffix());
  configFile = local::ExpandDir(configFile);

  sshconfig::StanzaArgs args{instanceId, regionId, clientPath, configFile};
  if (auto ok = sshconfig::CheckStanzaArgs(args); !ok) return ok;
  // Locked against corvish's other writers of the file, from before the look that
  // before_writing takes until the stanza is in.
  auto file = local::OpenLocked(sshConfigPath, system::OpenToAppend);
  if (!file) return Fail("openSSHConfigFileFailed: " + file.error().Text());
  if (before_writing) before_writing();
  sshconfig::CommandQuoting quoting = ProxyCommandRunsInShell()
                                          ? sshconfig::CommandQuoting::kShell
                                          : sshconfig::CommandQuoting::kWindows;
  return sshconfig::AppendStanza(std::move(*file), sshConfigPath,
                                 sshconfig::RenderStanza(args, quoting));
}

}  // namespace

std::unique_ptr<Command> NewAddCommand() {
  auto cmd = NewCommand("add", "corvish add", "add a orra instance as host",
                        "Add a orra instance as ssh target host. For example:\n\n"
                        "  corvish add --instance-id=orra-example2121 --region-id=xx-north-1\n");
  AddStringOption(*cmd, "-i,--instance-id", instanceId, "", "instance id of orra instance");
  AddStringOption(*cmd, "-r,--region-id", regionId, "", "region of orra instance");
  AddStringOption(*cmd, "-s,--ssh-config", sshConfigPath, "~/.ssh/config", "ssh config file path");
  AddStringOption(*cmd, "-p,--proxy-client-path", clientPath, "~/corvish", "path of corvish");
  AddStringOption(*cmd, "-c,--config-file", configFile, "~/.corvishconfig",
                  "credential config file path");
  cmd->required = {"instance-id"};
  cmd->action = [] {
    if (auto done = genProxyConfig(WarnAboutEarlierStanzas); !done) {
      std::printf("Generate proxy config failed: %s \n", done.error().Text().c_str());
      std::fflush(stdout);
      return 1;
    }
    std::printf("Host %s is added.\n", instanceId.c_str());
    std::fflush(stdout);
    WarnAboutClient();
    return 0;
  };
  return cmd;
}

}  // namespace corvish::app
