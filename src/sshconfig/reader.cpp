#include "sshconfig/reader.h"

#include <fmt/format.h>

#include <algorithm>

#include "common/text.h"

namespace corvish::sshconfig {
namespace {

constexpr std::string_view kBlanks = " \t";
// What ssh strips from the end of every line.
constexpr std::string_view kTrailing = " \t\r\n\f";

bool IsIdChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

// The longest prefix of `s` made of id characters.
std::string_view IdPrefix(std::string_view s) {
  size_t n = 0;
  while (n < s.size() && IsIdChar(s[n])) ++n;
  return s.substr(0, n);
}

bool IsId(std::string_view s) { return !s.empty() && IdPrefix(s).size() == s.size(); }

bool Consume(std::string_view& s, std::string_view prefix) {
  if (!s.starts_with(prefix)) return false;
  s.remove_prefix(prefix.size());
  return true;
}

std::string UndoubledPercents(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    out += s[i];
    if (s[i] == '%' && i + 1 < s.size() && s[i + 1] == '%') ++i;
  }
  return out;
}

// The shell quoting corvish writes now: '...' runs, \' and \\ outside them, and nothing else
// that a shell would treat specially outside quotes.
std::optional<std::string> ShellUnquoted(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    char c = s[i];
    if (c == '\'') {
      size_t close = s.find('\'', i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      out.append(s.substr(i + 1, close - i - 1));
      i = close + 1;
    } else if (c == '\\') {
      if (i + 1 >= s.size() || (s[i + 1] != '\\' && s[i + 1] != '\'')) return std::nullopt;
      out += s[i + 1];
      i += 2;
    } else if (c == '"' || c == ' ' || c == '\t') {
      return std::nullopt;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

struct Line {
  size_t begin = 0, end = 0;  // end is past the line feed, if any
  std::string_view content;   // without the line feed and one carriage return before it
  std::string_view keyword;   // empty for blank and comment lines
  std::string_view value;     // what follows the keyword, blanks and one '=' (or, for
                              // ProxyCommand, any run of blanks and '=')
};

std::vector<Line> SplitLines(std::string_view text) {
  std::vector<Line> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    Line line;
    line.begin = pos;
    line.end = nl == std::string_view::npos ? text.size() : nl + 1;
    line.content = text.substr(pos, (nl == std::string_view::npos ? text.size() : nl) - pos);
    if (line.content.ends_with('\r')) line.content.remove_suffix(1);

    std::string_view s = line.content;
    size_t last = s.find_last_not_of(kTrailing);
    s = last == std::string_view::npos ? std::string_view() : s.substr(0, last + 1);
    size_t first = s.find_first_not_of(kBlanks);
    s = first == std::string_view::npos ? std::string_view() : s.substr(first);
    if (!s.empty() && s[0] != '#') {
      size_t key_end = std::min(s.find_first_of(" \t=\""), s.size());
      line.keyword = s.substr(0, key_end);
      std::string_view rest = s.substr(key_end);
      bool proxy = text::EqualsIgnoreCase(line.keyword, "proxycommand");
      size_t skip = 0;
      bool equals_seen = false;
      while (skip < rest.size()) {
        char c = rest[skip];
        if (c == ' ' || c == '\t') {
          ++skip;
        } else if (c == '=' && (proxy || !equals_seen)) {
          equals_seen = true;
          ++skip;
        } else {
          break;
        }
      }
      line.value = rest.substr(skip);
    }
    lines.push_back(line);
    pos = line.end;
  }
  return lines;
}

bool IsBlockStart(const Line& line) {
  return text::EqualsIgnoreCase(line.keyword, "host") ||
         text::EqualsIgnoreCase(line.keyword, "match");
}

// Compares the lines of one Host block with the stanza `add` writes; "" when they agree.
std::string ShapeMismatch(const std::vector<Line>& lines, size_t first, size_t after,
                          const SshBlock& block) {
  std::string id = block.patterns.size() == 1 ? block.patterns[0]
                   : block.proxy              ? block.proxy->instance_id
                                              : "";
  if (!IsId(id)) return "its Host line is not one add writes";
  if (!block.proxy) return "it has no ProxyCommand that runs corvish connect";
  const std::string expected[] = {
      "Host " + id,        "    HostName " + id,         "    User root",
      "    ProxyCommand ", "    ServerAliveInterval 15", "    TCPKeepAlive no",
  };
  constexpr size_t kProxyLine = 3;
  for (size_t k = 0; k < std::size(expected); ++k) {
    size_t i = first + k;
    if (i >= after) {
      return fmt::format("it ends at line {} where add writes {}", i, text::Quote(expected[k]));
    }
    std::string_view got = lines[i].content;
    bool same = got == expected[k];
    if (k == kProxyLine && got.starts_with(expected[k])) {
      auto call = ParseProxyCall(got.substr(expected[k].size()));
      same = call && call->instance_id == id && !got.ends_with(' ') &&
             !got.substr(expected[k].size()).starts_with(' ');
    }
    if (!same) {
      return fmt::format(
          "line {} reads {} where add writes {}", i + 1, text::Quote(got),
          text::Quote(k == kProxyLine ? expected[k] + "... connect --instance-id=" + id + " ..."
                                      : expected[k]));
    }
  }
  for (size_t i = first + std::size(expected); i < after; ++i) {
    if (!lines[i].keyword.empty()) {
      return fmt::format("line {} ({}) is not part of what add writes", i + 1,
                         text::Quote(lines[i].content));
    }
  }
  return "";
}

// A word in double quotes as a Windows program's command line parser reads it: backslashes
// are plain unless a quote follows them; then each pair stands for one, and an odd one out
// escapes the quote. Nothing when `s` is not one such word.
std::optional<std::string> CommandLineUnquoted(std::string_view s) {
  if (s.size() < 2 || s.front() != '"' || s.back() != '"') return std::nullopt;
  std::string out;
  size_t backslashes = 0;
  for (size_t i = 1; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c != '"') {
      out.append(backslashes, '\\');
      out += c;
    } else if (i + 1 == s.size()) {  // the closing quote
      if (backslashes % 2 != 0) return std::nullopt;
      out.append(backslashes / 2, '\\');
    } else {  // a quote inside must be escaped
      if (backslashes % 2 == 0) return std::nullopt;
      out.append(backslashes / 2, '\\');
      out += '"';
    }
    backslashes = 0;
  }
  return out;
}

}  // namespace

std::string DecodeProxyPath(std::string_view text) {
  std::string undoubled = UndoubledPercents(text);
  if (auto unquoted = ShellUnquoted(undoubled)) return *unquoted;
  if (auto unquoted = CommandLineUnquoted(undoubled)) return *unquoted;
  return undoubled;
}

std::optional<ProxyCall> ParseProxyCall(std::string_view command) {
  constexpr std::string_view kConnect = " connect --region-id=";
  // A verbatim client path may itself hold the marker; the first place where the rest has
  // the whole shape wins.
  for (size_t at = command.find(kConnect); at != std::string_view::npos;
       at = command.find(kConnect, at + 1)) {
    if (at == 0) continue;
    std::string_view rest = command.substr(at + kConnect.size());
    std::string_view region = IdPrefix(rest);
    rest.remove_prefix(region.size());
    if (!Consume(rest, " --instance-id=")) continue;
    std::string_view id = IdPrefix(rest);
    rest.remove_prefix(id.size());
    if (id.empty() || !Consume(rest, " --config-file=")) continue;
    return ProxyCall{DecodeProxyPath(command.substr(0, at)), std::string(region), std::string(id),
                     DecodeProxyPath(rest)};
  }
  return std::nullopt;
}

std::optional<std::vector<std::string>> SplitSshWords(std::string_view s) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] == ' ' || s[i] == '\t') {
      ++i;
      continue;
    }
    if (s[i] == '#') break;
    std::string word;
    char quote = 0;
    for (; i < s.size(); ++i) {
      char c = s[i];
      if (c == '\\' && i + 1 < s.size() &&
          (s[i + 1] == '\'' || s[i + 1] == '"' || s[i + 1] == '\\' ||
           (quote == 0 && s[i + 1] == ' '))) {
        word += s[++i];
      } else if (quote == 0 && (c == ' ' || c == '\t')) {
        break;
      } else if (quote == 0 && (c == '"' || c == '\'')) {
        quote = c;
      } else if (quote != 0 && c == quote) {
        quote = 0;
      } else {
        word += c;
      }
    }
    if (quote != 0) return std::nullopt;
    words.push_back(std::move(word));
  }
  return words;
}

Result<SshConfigText> ParseSshConfig(std::string_view text) {
  if (size_t nul = text.find('\0'); nul != std::string_view::npos) {
    size_t line = 1 + static_cast<size_t>(std::count(text.begin(), text.begin() + nul, '\n'));
    return Fail(fmt::format("line {} holds a NUL byte: this is not a text file", line));
  }
  std::vector<Line> lines = SplitLines(text);
  SshConfigText out;
  for (size_t i = 0; i < lines.size(); ++i) {
    const Line& line = lines[i];
    if (text::EqualsIgnoreCase(line.keyword, "include")) {
      auto words = SplitSshWords(line.value);
      out.includes.push_back({i + 1, words.value_or(std::vector<std::string>{}), !words});
      continue;
    }
    if (!IsBlockStart(line)) continue;

    SshBlock block;
    block.line = i + 1;
    block.is_match = text::EqualsIgnoreCase(line.keyword, "match");
    if (!block.is_match)
      block.patterns = SplitSshWords(line.value).value_or(std::vector<std::string>{});
    size_t after = i + 1;
    while (after < lines.size() && !IsBlockStart(lines[after])) ++after;
    for (size_t j = i + 1; j < after; ++j) {
      if (text::EqualsIgnoreCase(lines[j].keyword, "proxycommand")) {
        block.proxy = ParseProxyCall(lines[j].value);  // ssh takes the first one
        break;
      }
    }
    if (!block.is_match) {
      block.mismatch = ShapeMismatch(lines, i, after, block);
      if (block.mismatch.empty()) {
        block.added_id = block.patterns[0];
        block.begin = line.begin;
        block.end = lines[i + 5].end;
        block.removal_begin =
            i > 0 && lines[i - 1].content.empty() ? lines[i - 1].begin : block.begin;
      }
    }
    out.blocks.push_back(std::move(block));
  }
  return out;
}

bool NamesHost(const SshBlock& block, std::string_view host) {
  return std::find(block.patterns.begin(), block.patterns.end(), host) != block.patterns.end() ||
         (block.proxy && block.proxy->instance_id == host);
}

std::string WithoutBlocks(std::string_view text, const std::vector<const SshBlock*>& blocks) {
  std::vector<const SshBlock*> sorted = blocks;
  std::sort(sorted.begin(), sorted.end(), [](const SshBlock* a, const SshBlock* b) {
    return a->removal_begin < b->removal_begin;
  });
  std::string out;
  size_t kept_from = 0;
  for (const SshBlock* block : sorted) {
    if (block->removal_begin < kept_from) continue;  // the same block twice
    out.append(text.substr(kept_from, block->removal_begin - kept_from));
    kept_from = block->end;
  }
  out.append(text.substr(kept_from));
  return out;
}

}  // namespace corvish::sshconfig
