/*
 * Turns the add options into an ssh Host stanza and appends it to the ssh configuration.
 * genProxyConfig settles the region and the paths, CheckStanzaArgs refuses values that could break
 * the file, RenderStanza builds the text, and Append writes it, cutting a partial write back off.
 */
#include "app/ssh_stanza.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/options.h"
#include "app/platform.h"
#include "common/text.h"
#include "local/credential_config.h"
#include "local/home_dir.h"

namespace corvish::app {
namespace {

// Only a space triggers the quotes: tabs and other control characters never get this far, because
// CheckStanzaArgs refuses them.
std::string QuotedIfBlank(const std::string& path) {
  if (path.find(' ') == std::string::npos) return path;
  return "\"" + path + "\"";
}

// Bytes from 0x80 up pass, so names with non-ASCII UTF-8 are accepted.
bool HasControl(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// Reads errno when called, so it must come straight after the failing call. In Append the message
// is built before ftruncate can change errno.
std::string SystemText(std::string_view op, const std::string& path) {
  return fmt::format("{} {}: {}", op, path, std::strerror(errno));
}

// Appends `text` in one write; a write that fails half-way is cut back off, so the file
// never ends in a broken stanza.
Status Append(const std::string& path, const std::string& text) {
  // O_APPEND puts every write at the file's current end. A missing file is created with 0666, less
  // the umask.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return Fail("openSSHConfigFileFailed: " + SystemText("open", path));
  struct stat before {};
  // Without the original size nothing can be cut back, so a failed write is then left as it is.
  bool sized = ::fstat(fd, &before) == 0;
  Status result;
  size_t done = 0;
  // write may take only part of the text; the loop goes on from `done`.
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result = Fail("storeSSHConfigFileFailed: " + SystemText("write", path));
      // Nothing written means nothing to cut.
      if (done > 0 && sized) (void)::ftruncate(fd, before.st_size);
      break;
    }
    done += static_cast<size_t>(n);
  }
  // A failed close overrides the result, success or not.
  if (::close(fd) != 0) return Fail(SystemText("close", path));
  return result;
}

}  // namespace

std::string RenderStanza(const StanzaArgs& a) {
  // The leading "\n" gives the blank line before the stanza, and it also ends the previous line if
  // the file lacked a final newline. Six lines follow it, the count that remove's LineRange relies
  // on.
  return fmt::format(
      "\nHost {0}\n"
      "    HostName {0}\n"
      "    User root\n"
      "    ProxyCommand {2} connect --region-id={1} --instance-id={0} --config-file={3}\n"
      "    ServerAliveInterval 15\n"
      "    TCPKeepAlive no\n",
      a.InstanceId, a.RegionId, QuotedIfBlank(a.ClientPath), QuotedIfBlank(a.ConfigFile));
}

Status CheckStanzaArgs(const StanzaArgs& a) {
  // "Host" without a name is a syntax error that stops ssh for every host.
  if (a.InstanceId.empty()) return Fail("instance id is empty");
  // Checked in this order; the first bad value is reported under the name given here.
  const std::pair<const char*, const std::string*> values[] = {
      {"instance id", &a.InstanceId},
      {"region id", &a.RegionId},
      {"proxy client path", &a.ClientPath},
      {"credential config file path", &a.ConfigFile},
  };
  for (auto [what, value] : values) {
    if (HasControl(*value)) {
      return Fail(fmt::format("{} {} contains a line break or another control character", what,
                              text::Quote(*value)));
    }
  }
  return {};
}

// Rewrites the options themselves, so code that reads them afterwards sees the settled region and
// the expanded paths.
Status genProxyConfig() {
  if (regionId.empty()) {
    local::CredentialConfig credentials = local::GetCredentialCfg(local::ExpandDir(configFile));
    if (credentials.RegionId.empty()) return Fail("regionId is required");
    regionId = credentials.RegionId;
  }
  sshConfigPath = sshConfigPath.empty() ? local::GetDefaultSshConfigFilePath()
                                        : local::ExpandDir(sshConfigPath);
  // The suffix is added after expansion: ".exe" on Windows, nothing elsewhere.
  clientPath = local::ExpandDir(clientPath) + std::string(ExecutableSuffix());
  configFile = local::ExpandDir(configFile);

  StanzaArgs args{instanceId, regionId, clientPath, configFile};
  if (auto ok = CheckStanzaArgs(args); !ok) return ok;
  return Append(sshConfigPath, RenderStanza(args));
}

}  // namespace corvish::app
