// The `remove` command: takes out the stanzas `add` wrote for an instance, and nothing else.
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/command.h"
#include "app/options.h"
#include "app/ssh_config_files.h"
#include "local/atomic_file.h"
#include "local/home_dir.h"

namespace corvish::app {
namespace {

void Say(std::FILE* to, const std::string& text) {
  std::fputs(Printable(text).c_str(), to);
  std::fputc('\n', to);
  std::fflush(to);
}

int Failed(const std::string& text) {
  Say(stderr, "Remove host failed: " + text);
  return 1;
}

std::string LineRange(const SshBlock& block) {
  size_t first = block.removal_begin < block.begin ? block.line - 1 : block.line;
  return fmt::format("lines {}-{}", first, block.line + 5);
}

void ShowRemoval(const std::string& path, std::string_view text, const SshBlock& block) {
  Say(stdout, fmt::format("Would remove {} of {}:", LineRange(block), path));
  std::string_view removed = text.substr(block.removal_begin, block.end - block.removal_begin);
  while (!removed.empty()) {
    size_t nl = removed.find('\n');
    std::string_view line = removed.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    Say(stdout, "-" + std::string(line));
    removed.remove_prefix(nl == std::string_view::npos ? removed.size() : nl + 1);
  }
}

// Replaces the file with `content`, keeping its permissions; refuses when the file changed
// since `read_text` was read from it, so that nobody's edit is lost.
Status Rewrite(const std::string& path, std::string_view read_text, std::string_view content) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return Fail(fmt::format("stat {}: {}", path, std::strerror(errno)));
  }
  if (::access(path.c_str(), W_OK) != 0) {
    return Fail(fmt::format("{} is not writable: {}", path, std::strerror(errno)));
  }
  auto now = ReadSshConfigFile(path);
  if (!now) return Fail(now.error());
  if (*now != read_text) {
    return Fail(path + " changed while corvish read it; nothing was removed, try again");
  }
  return local::ReplaceFileAtomically(path, content, st.st_mode & 07777);
}

int RemoveHost() {
  std::string path = sshConfigPath.empty() ? local::GetDefaultSshConfigFilePath()
                                           : local::ExpandDir(sshConfigPath);
  auto scan = ScanSshConfig(path);
  if (!scan) return Failed(scan.error().Text());

  std::vector<const SshBlock*> removable;
  for (const SshBlock& block : scan->parsed.blocks) {
    if (block.added_id == instanceId) {
      removable.push_back(&block);
    } else if (!block.is_match && NamesHost(block, instanceId)) {
      Say(stderr, fmt::format("Left alone: {}:{}: not the stanza add writes for {}: {}; edit it "
                              "by hand if it should go.",
                              path, block.line, instanceId, block.mismatch));
    }
  }
  for (const FoundBlock& found : scan->blocks) {
    if (found.file == path || found.block.is_match || !NamesHost(found.block, instanceId)) continue;
    Say(stderr, fmt::format("Left alone: {}:{}: a stanza for {} in a file that Include names; "
                            "name that file with --ssh-config to remove it.",
                            found.file, found.block.line, instanceId));
  }
  for (const std::string& problem : scan->problems) Say(stderr, "Warning: " + problem);

  if (removable.empty()) {
    return Failed(
        fmt::format("{} holds no stanza for {} as corvish add wrote it", path, instanceId));
  }
  if (dryRun) {
    for (const SshBlock* block : removable) ShowRemoval(path, scan->text, *block);
    return 0;
  }
  if (auto done = Rewrite(path, scan->text, WithoutBlocks(scan->text, removable)); !done) {
    return Failed(done.error().Text());
  }
  for (const SshBlock* block : removable) {
    Say(stdout,
        fmt::format("Host {} is removed from {} ({}).", instanceId, path, LineRange(*block)));
  }
  return 0;
}

}  // namespace

std::unique_ptr<Command> NewRemoveCommand() {
  auto cmd = NewCommand("remove", "corvish remove", "remove an added orra instance host",
                        "Remove the ssh host stanza that corvish add wrote for an instance, with\n"
                        "the blank line before it; the rest of the file stays as it is. A stanza\n"
                        "changed by hand is left alone. For example:\n\n"
                        "  corvish remove --instance-id=orra-example2121\n"
                        "  corvish remove --instance-id=orra-example2121 --dry-run\n");
  AddStringOption(*cmd, "-i,--instance-id", instanceId, "", "instance id of orra instance");
  AddStringOption(*cmd, "-s,--ssh-config", sshConfigPath, "~/.ssh/config", "ssh config file path");
  AddBoolOption(*cmd, "--dry-run", dryRun, "print the lines that would be removed, change nothing");
  cmd->required = {"instance-id"};
  cmd->action = RemoveHost;
  return cmd;
}

}  // namespace corvish::app
