/*
 * Finds the ssh config stanza that `add` wrote for a host alias, and UseHostStanza fills the empty
 * option variables from it. FindHostStanza scans the config together with its Includes. It takes
 * the first non-Match block that has a corvish proxy call naming the host, then checks that
 * block's values again before returning it.
 */
#include "app/host_alias.h"

#include <fmt/format.h>

#include <algorithm>

#include "app/options.h"
#include "common/text.h"
#include "sshconfig/scan.h"
#include "sshconfig/stanza.h"

namespace corvish::app {
namespace {

// "FILE:LINE", as `list` shows where a stanza is.
std::string Where(const HostStanza& stanza) {
  return fmt::format("{}:{}", text::Shown(stanza.file), stanza.line);
}

}  // namespace

Result<HostStanza> FindHostStanza(const std::string& ssh_config, std::string_view host) {
  auto scan = sshconfig::ScanSshConfig(ssh_config);
  // No configuration yet means no host was added, as `list` says it.
  if (!scan && scan.error().As<sshconfig::FileMissing>()) {
    return Fail(fmt::format("no host {} was added by corvish: {} does not exist", text::Shown(host),
                            text::Shown(ssh_config)));
  }
  if (!scan) return Fail(scan.error());
  for (const sshconfig::FoundBlock& found : scan->blocks) {
    const sshconfig::SshBlock& block = found.block;
    // Match blocks and blocks without the proxy call are skipped; the host must equal one pattern
    // word exactly, so a wildcard pattern matches only itself.
    if (block.is_match || !block.proxy ||
        std::find(block.patterns.begin(), block.patterns.end(), host) == block.patterns.end()) {
      continue;
    }
    HostStanza stanza{found.file, block.line, *block.proxy};
    const sshconfig::ProxyCall& c = stanza.call;
    if (auto ok =
            sshconfig::CheckStanzaArgs({c.instance_id, c.region_id, c.client_path, c.config_file});
        !ok) {
      return Fail(fmt::format("the stanza for {} at {}: {}", text::Shown(host), Where(stanza),
                              ok.error().Text()));
    }
    return stanza;
  }
  return Fail(fmt::format(
      "no host {} was added by corvish in {} (\"corvish list\" shows the hosts it added)",
      text::Shown(host), text::Shown(ssh_config)));
}

Result<std::string> UseHostStanza(const std::string& ssh_config, std::string_view host) {
  auto stanza = FindHostStanza(ssh_config, host);
  if (!stanza) return Fail(stanza.error());
  const sshconfig::ProxyCall& c = stanza->call;
  // Only empty options are filled, so a value given on the command line wins over the stanza's.
  if (instanceId.empty()) instanceId = c.instance_id;
  if (regionId.empty()) regionId = c.region_id;
  if (configFilePath.empty()) configFilePath = c.config_file;
  return fmt::format("host {}: the stanza at {}", text::Shown(host), Where(*stanza));
}

}  // namespace corvish::app
