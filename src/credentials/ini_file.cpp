#include "credentials/ini_file.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "common/text.h"

namespace corvish::credentials {

namespace {

constexpr int kMaxReferences = 99;
// References may double a value on every round; stop before that eats the memory.
constexpr size_t kMaxValueSize = 1 << 20;
// The longest line kept, without its "\n": values may be long (tokens, policies), but one
// line never holds more memory than this.
constexpr size_t kMaxLine = (1 << 20) - 1;
// A longer [name] is read as its first this many bytes, as it always has been.
constexpr size_t kMaxSectionName = 49;
// The C locale's blanks: what a file written on any machine means by white space.
constexpr std::string_view kBlank = " \t\n\v\f\r";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

using Sections = std::map<std::string, std::map<std::string, std::string>>;

bool IsBlank(char c) { return kBlank.find(c) != std::string_view::npos; }

std::string_view Trim(std::string_view s) {
  size_t b = s.find_first_not_of(kBlank);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(kBlank) - b + 1);
}

// Where the first of `stops` or an inline comment (";" after a blank) starts, else the size.
// A ";" first in `s` is text: "key=;x" has the value ";x".
size_t FindStopOrComment(std::string_view s, std::string_view stops) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (stops.find(s[i]) != std::string_view::npos) return i;
    if (s[i] == ';' && i > 0 && IsBlank(s[i - 1])) return i;
  }
  return s.size();
}

std::string Unquote(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    v = v.substr(1, v.size() - 2);
  }
  return std::string(v);
}

// Reads the text piece by piece, as it arrives, into sections. A line is kept up to kMaxLine
// bytes; past that only blanks may follow (trimming drops them anyway): anything else fails
// the line, so the rest of a long value can never pass for an entry of its own. A NUL ends
// the text of its line.
class Reader {
 public:
  struct Failure {
    size_t line;
    std::string reason;
  };

  // False once a line has failed; the rest is not read.
  bool Feed(std::string_view bytes) {
    while (!failure_ && !bytes.empty()) {
      size_t eol = bytes.find('\n');
      Append(bytes.substr(0, eol));
      if (eol == std::string_view::npos) break;
      EndLine();
      bytes.remove_prefix(eol + 1);
    }
    return !failure_;
  }

  // The last line, which may lack its "\n".
  bool Finish() {
    if (!failure_ && !text_.empty()) EndLine();
    return !failure_;
  }

  const std::optional<Failure>& failure() const { return failure_; }
  Sections Take() { return std::move(sections_); }

 private:
  void Append(std::string_view piece) {
    if (cut_) return;
    if (size_t nul = piece.find('\0'); nul != std::string_view::npos) {
      piece = piece.substr(0, nul);
      cut_ = true;
    }
    size_t room = kMaxLine - text_.size();
    if (piece.size() > room) {
      if (piece.find_first_not_of(kBlank, room) != std::string_view::npos) overlong_ = true;
      piece = piece.substr(0, room);
    }
    text_.append(piece);
  }

  void EndLine() {
    ++line_;
    if (overlong_) {
      failure_ = Failure{line_, fmt::format("longer than {} bytes", kMaxLine)};
    } else if (!ReadLine(text_)) {
      failure_ = Failure{line_, "not a [section] or a key = value entry"};
    }
    text_.clear();
    cut_ = overlong_ = false;
  }

  // False for a line that is neither blank, a comment, a [section] nor an entry. An indented
  // line is an entry of its own, never the continuation of the one above.
  bool ReadLine(std::string_view line) {
    if (line_ == 1 && line.starts_with(kByteOrderMark)) line.remove_prefix(kByteOrderMark.size());
    line = Trim(line);
    if (line.empty() || line.front() == ';' || line.front() == '#') return true;
    if (line.front() == '[') {
      std::string_view rest = line.substr(1);
      size_t end = FindStopOrComment(rest, "]");
      if (end == rest.size() || rest[end] != ']') return false;
      section_ = rest.substr(0, std::min(end, kMaxSectionName));
      sections_[section_];  // a section without entries exists all the same
      return true;
    }
    size_t sep = FindStopOrComment(line, "=:");
    if (sep == line.size() || line[sep] == ';') return false;
    std::string_view value = line.substr(sep + 1);
    value = Trim(value.substr(0, FindStopOrComment(value, "")));
    sections_[section_][std::string(Trim(line.substr(0, sep)))] = Unquote(value);
    return true;
  }

  Sections sections_;
  std::string section_ = IniFile::kDefaultSection;
  std::string text_;       // the current line, at most kMaxLine bytes
  bool cut_ = false;       // a NUL was met: the rest of the line is dropped
  bool overlong_ = false;  // more than blanks past kMaxLine
  size_t line_ = 0;
  std::optional<Failure> failure_;
};

}  // namespace

Result<IniFile> IniFile::Load(const std::string& path) {
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!f) return Fail(fmt::format("open {}: {}", path, std::strerror(errno)));
  Reader reader;
  // Read in pieces: the file may be large, only one line of it is held at a time.
  std::vector<char> buffer(64 << 10);
  for (;;) {
    size_t n = std::fread(buffer.data(), 1, buffer.size(), f.get());
    if (n == 0) break;
    if (!reader.Feed(std::string_view(buffer.data(), n))) break;
  }
  if (std::ferror(f.get())) return Fail(fmt::format("read {}: {}", path, std::strerror(errno)));
  if (!reader.Finish()) {
    return Fail(fmt::format("{}:{}: {}", path, reader.failure()->line, reader.failure()->reason));
  }
  IniFile file;
  file.sections_ = reader.Take();
  return file;
}

Result<IniFile> IniFile::Parse(std::string_view content) {
  Reader reader;
  // The text ends at its first NUL, as it always has for a string.
  if (!reader.Feed(content.substr(0, content.find('\0'))) || !reader.Finish()) {
    return Fail(fmt::format("line {}: {}", reader.failure()->line, reader.failure()->reason));
  }
  IniFile file;
  file.sections_ = reader.Take();
  return file;
}

Status IniFile::HasSection(const std::string& section) const {
  if (!sections_.contains(section)) {
    return Fail(fmt::format("section {} does not exist", text::Quote(section)));
  }
  return {};
}

bool IniFile::HasKey(const std::string& section, const std::string& key) const {
  auto s = sections_.find(section);
  return s != sections_.end() && s->second.contains(key);
}

Result<std::string> IniFile::Value(const std::string& section, const std::string& key) const {
  if (!HasKey(section, key)) {
    return Fail(fmt::format("error when getting key of section {}: key {} not exists",
                            text::Quote(section), text::Quote(key)));
  }
  const Section& own = sections_.at(section);
  std::string value = own.at(key);
  for (int i = 0; i < kMaxReferences; ++i) {
    size_t open = value.find("%(");
    if (open == std::string::npos) break;
    size_t close = value.find(")s", open + 2);
    if (close == std::string::npos || close == open + 2) break;
    std::string name = value.substr(open + 2, close - open - 2);
    if (name.find(')') != std::string::npos) break;
    // The same section answers first, even for the key itself: "a = %(a)s" stays as it is
    // (once the replacements run out) whatever the default section says a is.
    const std::string* found = nullptr;
    if (auto it = own.find(name); it != own.end()) found = &it->second;
    if (found == nullptr) {
      if (auto d = sections_.find(kDefaultSection); d != sections_.end()) {
        if (auto it = d->second.find(name); it != d->second.end()) found = &it->second;
      }
    }
    if (found == nullptr) break;
    std::string reference = value.substr(open, close + 2 - open);
    std::string replaced;
    for (size_t pos = 0;;) {
      size_t at = value.find(reference, pos);
      replaced.append(value, pos, at == std::string::npos ? std::string::npos : at - pos);
      if (at == std::string::npos) break;
      replaced += *found;
      pos = at + reference.size();
      if (replaced.size() > kMaxValueSize) return value;
    }
    value = std::move(replaced);
  }
  return value;
}

std::optional<int64_t> ParseInteger(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  if (s.size() >= 2 && s[0] == '0') {
    char p = static_cast<char>(s[1] | 0x20);
    if (p == 'x')
      base = 16, s.remove_prefix(2);
    else if (p == 'o')
      base = 8, s.remove_prefix(2);
    else if (p == 'b')
      base = 2, s.remove_prefix(2);
    else
      base = 8, s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // Accumulate as a negative number so the most negative value fits.
  int64_t v = 0;
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'z')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'Z')
      d = c - 'A' + 10;
    else
      return std::nullopt;
    if (d >= base) return std::nullopt;
    if (v < (kMin + d) / base) return std::nullopt;
    v = v * base - d;
  }
  if (!negative) {
    if (v == kMin) return std::nullopt;
    v = -v;
  }
  return v;
}

}  // namespace corvish::credentials
