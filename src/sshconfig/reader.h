#pragma once
// Reading ssh configuration text the way ssh splits it into lines, keywords and Host/Match
// blocks, and recognising the stanzas `add` writes. Pure functions over text; the files
// (Include, size limits) are scan.h's business.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace corvish::sshconfig {

// What a ProxyCommand that runs `corvish connect` asks for.
struct ProxyCall {
  std::string client_path;
  std::string region_id;
  std::string instance_id;
  std::string config_file;
};

// One path as written into a ProxyCommand by any corvish version: shell-quoted (runs inside
// '...', \' and \\ outside them, every % doubled), between double quotes, or verbatim.
std::string DecodeProxyPath(std::string_view text);

// "CLIENT connect --region-id=R --instance-id=ID --config-file=FILE"; nothing for any other
// command.
std::optional<ProxyCall> ParseProxyCall(std::string_view proxy_command);

// ssh's word splitting of an argument list: blanks separate, '...' and "..." group, a
// backslash escapes a quote, a backslash or (outside quotes) a blank, and '#' starts a
// comment. Nothing for an unbalanced quote.
std::optional<std::vector<std::string>> SplitSshWords(std::string_view s);

// A Host or Match line and the lines up to the next one.
struct SshBlock {
  size_t line = 0;  // of the Host or Match keyword, from 1
  bool is_match = false;
  std::vector<std::string> patterns;  // the Host line's words; empty for Match
  std::optional<ProxyCall> proxy;     // the first ProxyCommand, when it runs corvish connect
  // The instance id when the block is exactly the stanza `add` writes, line for line (either
  // line ending); otherwise why not, in `mismatch`.
  std::optional<std::string> added_id;
  std::string mismatch;
  size_t begin = 0, end = 0;  // bytes of the six lines; the blank line before is not counted
  size_t removal_begin = 0;   // begin, or the start of the blank line add put before it
};

struct SshInclude {
  size_t line = 0;
  std::vector<std::string> patterns;
  bool open_quote = false;  // ssh refuses the line
};

struct SshConfigText {
  std::vector<SshBlock> blocks;
  std::vector<SshInclude> includes;
};

// Fails only for text that is no configuration at all (a NUL byte).
Result<SshConfigText> ParseSshConfig(std::string_view text);

// True when `block` names `host` as one of its Host words, or runs connect for it.
bool NamesHost(const SshBlock& block, std::string_view host);

// `text` without the bytes [removal_begin, end) of each of `blocks`.
std::string WithoutBlocks(std::string_view text, const std::vector<const SshBlock*>& blocks);

}  // namespace corvish::sshconfig
