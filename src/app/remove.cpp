// The `remove` command: takes out the stanzas `add` wrote for an instance, and nothing else.
#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/command.h"
#include "app/options.h"
#include "common/text.h"
#include "local/atomic_file.h"
#include "local/file_facts.h"
#include "local/home_dir.h"
#include "sshconfig/scan.h"

namespace corvish::app {
namespace {

// Writes one line with control bytes escaped, then flushes at once. This keeps notes on stderr and
// results on stdout in order when both go to the same terminal.
void Say(std::FILE* to, const std::string& text) {
  std::fputs(text::Shown(text, text::Escaping::kControlBytes).c_str(), to);
  std::fputc('\n', to);
  std::fflush(to);
}

// Every failure gets the same prefix and returns 1, so callers can end with `return Failed(...)`.
int Failed(const std::string& text) {
  Say(stderr, "Remove host failed: " + text);
  return 1;
}

std::string LineRange(const sshconfig::SshBlock& block) {
  size_t first = block.removal_begin < block.begin ? block.line - 1 : block.line;
  return fmt::format("lines {}-{}", first, block.line + 5);
}

// Prints every line from removal_begin to end with a leading "-", as a diff shows removed lines.
void ShowRemoval(const std::string& path, std::string_view text, const sshconfig::SshBlock& block) {
  Say(stdout, fmt::format("Would remove {} of {}:", LineRange(block), path));
  std::string_view removed = text.substr(block.removal_begin, block.end - block.removal_begin);
  while (!removed.empty()) {
    size_t nl = removed.find('\n');
    std::string_view line = removed.substr(0, nl);
    // Without this, a CRLF file would show an escaped carriage return at the end of every line.
    if (line.ends_with('\r')) line.remove_suffix(1);
    Say(stdout, "-" + std::string(line));
    // When the last line has no newline, nl is npos and the whole rest is consumed, so the loop
    // ends.
    removed.remove_prefix(nl == std::string_view::npos ? removed.size() : nl + 1);
  }
}

// A file changed by another program between the read and the replacement is read again;
// one that keeps changing for this many reads is given up on.
constexpr int kMaxReads = 20;

// What one reading of the file finds to remove, and what it says about the rest.
struct Removal {
  sshconfig::SshConfigScan scan;
  std::vector<const sshconfig::SshBlock*> blocks;  // of scan.parsed, to take out
  std::vector<std::string> notes;                  // for the standard error, in order
};

// Only a block whose added_id equals the instance id is taken out. A host block that names the
// instance some other way is reported with its mismatch and kept. Such stanzas in included files
// are reported too, since only `path` is rewritten.
Removal Plan(const std::string& path, sshconfig::SshConfigScan scan) {
  Removal plan{std::move(scan), {}, {}};
  for (const sshconfig::SshBlock& block : plan.scan.parsed.blocks) {
    if (block.added_id == instanceId) {
      plan.blocks.push_back(&block);
    } else if (!block.is_match && sshconfig::NamesHost(block, instanceId)) {
      plan.notes.push_back(
          fmt::format("Left alone: {}:{}: not the stanza add writes for {}: {}; edit it by hand "
                      "if it should go.",
                      path, block.line, instanceId, block.mismatch));
    }
  }
  // scan.blocks holds the blocks of every file, `path`'s own included, so those are skipped here;
  // Match blocks are never reported.
  for (const sshconfig::FoundBlock& found : plan.scan.blocks) {
    if (found.file == path || found.block.is_match ||
        !sshconfig::NamesHost(found.block, instanceId))
      continue;
    plan.notes.push_back(fmt::format(
        "Left alone: {}:{}: a stanza for {} in a file that Include names; name that file with "
        "--ssh-config to remove it.",
        found.file, found.block.line, instanceId));
  }
  // Problems met while following Include come last, as warnings; they do not stop the removal.
  for (const std::string& problem : plan.scan.problems) plan.notes.push_back("Warning: " + problem);
  return plan;
}

void Tell(const Removal& plan) {
  for (const std::string& note : plan.notes) Say(stderr, note);
}

int NothingToRemove(const std::string& path) {
  return Failed(fmt::format("{} holds no stanza for {} as corvish add wrote it", path, instanceId));
}

// The dry run reads without taking the lock and changes nothing. It returns 0 when at least one
// stanza would go.
int ShowRemovals(const std::string& path) {
  auto scan = sshconfig::ScanSshConfig(path);
  if (!scan) return Failed(scan.error().Text());
  Removal plan = Plan(path, std::move(*scan));
  Tell(plan);
  if (plan.blocks.empty()) return NothingToRemove(path);
  for (const sshconfig::SshBlock* block : plan.blocks) ShowRemoval(path, plan.scan.text, *block);
  return 0;
}

// Under the lock of corvish's writers of the file; read again whenever another program
// changed it before the replacement.
int RemoveHost() {
  // An empty --ssh-config means the default path; a given path has its ~ expanded.
  std::string path = sshConfigPath.empty() ? local::GetDefaultSshConfigFilePath()
                                           : local::ExpandDir(sshConfigPath);
  // No ssh configuration means no host was added; the host is not there, as it is not in a
  // file without its stanza.
  if (local::FactsOf(path).error == ENOENT) {
    Say(stderr, fmt::format("No hosts added by corvish: {} does not exist, so there is no "
                            "stanza for {} to remove.",
                            text::Shown(path), instanceId));
    // Returns 1, with the message printed without the failure prefix that Failed adds.
    return 1;
  }
  if (dryRun) return ShowRemovals(path);
  // Each pass locks, reads, plans and replaces afresh, so a retry works on the file as it is now.
  for (int reads = 1;; ++reads) {
    auto file = local::OpenLocked(path, local::OpenToLock);
    if (!file) return Failed(file.error().Text());
    auto scan = sshconfig::ScanSshConfig(path);
    if (!scan) return Failed(scan.error().Text());
    Removal plan = Plan(path, std::move(*scan));
    if (plan.blocks.empty()) {
      Tell(plan);
      return NothingToRemove(path);
    }
    // Checked only after planning, so the notes are still shown when the file cannot be written.
    if (local::FileFacts facts = local::FactsOf(path); !facts.writable()) {
      Tell(plan);
      return Failed(fmt::format("{} is not writable: {}", path, std::strerror(facts.write_error)));
    }
    const std::string& text = plan.scan.text;
    auto replaced =
        local::ReplaceLockedFile(*file, path, text, sshconfig::WithoutBlocks(text, plan.blocks));
    // Only a FileChanged error sends the loop round again; any other failure is reported at once.
    bool changed = !replaced && replaced.error().As<local::FileChanged>();
    // The notes are printed only on the last pass, so retries never repeat them. Once kMaxReads
    // reads have all seen the file change, the code falls through to the failure below.
    if (changed && reads < kMaxReads) continue;
    Tell(plan);
    if (changed)
      return Failed(path + " changed while corvish read it; nothing was removed, try again");
    if (!replaced) return Failed(replaced.error().Text());
    // The file was replaced, but a program that still has the old file open keeps writing to it.
    if (replaced->writers_remain) {
      Say(stderr, fmt::format("Warning: another program still has {} open for writing as it was "
                              "before; what it writes there from now on is not in the file.",
                              path));
    }
    // One line for each stanza taken out, giving the lines it held.
    for (const sshconfig::SshBlock* block : plan.blocks) {
      Say(stdout,
          fmt::format("Host {} is removed from {} ({}).", instanceId, path, LineRange(*block)));
    }
    return 0;
  }
}

}  // namespace

// Binds the options to their variables. The HOST operand stands in for --instance-id when that
// option is not given.
std::unique_ptr<Command> NewRemoveCommand() {
  auto cmd = NewCommand("remove", "corvish remove", "remove an added orra instance host",
                        "Remove the ssh host stanza that corvish add wrote for an instance, with\n"
                        "the blank line before it; the rest of the file stays as it is. A stanza\n"
                        "changed by hand is left alone. HOST is the instance id that corvish add\n"
                        "took, as corvish list shows it. For example:\n\n"
                        "  corvish remove orra-example2121\n"
                        "  corvish remove --instance-id=orra-example2121\n"
                        "  corvish remove --instance-id=orra-example2121 --dry-run\n");
  AddStringOption(*cmd, "-i,--instance-id", instanceId, "", "instance id of orra instance");
  AddStringOption(*cmd, "-s,--ssh-config", sshConfigPath, "~/.ssh/config", "ssh config file path");
  AddBoolOption(*cmd, "--dry-run", dryRun, "print the lines that would be removed, change nothing");
  cmd->operand = "HOST";
  cmd->required = {"instance-id"};
  // The lambda is stored in the command that cmd owns, so `self` is valid whenever it is called.
  cmd->action = [self = cmd.get()] {
    // --instance-id takes priority over the operand; only the first operand is used here.
    if (instanceId.empty() && !self->positionals.empty()) instanceId = self->positionals.front();
    return RemoveHost();
  };
  return cmd;
}

}  // namespace corvish::app
