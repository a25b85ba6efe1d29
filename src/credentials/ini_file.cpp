#include "credentials/ini_file.h"

#include <fmt/format.h>
#include <ini.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>

#include "common/text.h"

namespace corvish::credentials {

namespace {

constexpr const char* kDefaultSection = "DEFAULT";
constexpr int kMaxReferences = 99;
// References may double a value on every round; stop before that eats the memory.
constexpr size_t kMaxValueSize = 1 << 20;

// inih's knobs are process-wide; set them once. Lines may be long (tokens, policies), and
// an indented line is an entry of its own rather than a continuation.
void ConfigureInih() {
  static std::once_flag once;
  std::call_once(once, [] {
    ini_use_stack = false;
    ini_allow_realloc = true;
    ini_max_line = 1 << 20;
    ini_allow_multiline = false;
  });
}

// inih keeps section names to this many bytes.
constexpr size_t kMaxSectionName = 49;

// inih calls the handler for entries only, so a section header without entries would go
// unseen; the lines pass through here first and their headers are noted.
struct LineSource {
  std::FILE* file = nullptr;  // read from the file, else from `rest`
  std::string_view rest;
  std::map<std::string, std::map<std::string, std::string>>* sections;
  bool line_start = true;
  bool first_line = true;

  char* Next(char* str, int num) {
    if (file != nullptr) return std::fgets(str, num, file);
    if (rest.empty() || num < 2) return nullptr;
    size_t newline = rest.find('\n');
    size_t n = newline == std::string_view::npos ? rest.size() : newline + 1;
    n = std::min(n, static_cast<size_t>(num - 1));
    std::memcpy(str, rest.data(), n);
    str[n] = '\0';
    rest.remove_prefix(n);
    return str;
  }

  // "[name]" as inih reads it: after a byte order mark and blanks, up to the first "]",
  // unless an inline comment (";" after a blank) comes first.
  void NoteSection(std::string_view line) {
    if (first_line && line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
    first_line = false;
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front()))) {
      line.remove_prefix(1);
    }
    if (!line.starts_with('[')) return;
    for (size_t i = 1; i < line.size(); ++i) {
      if (line[i] == ';' && std::isspace(static_cast<unsigned char>(line[i - 1]))) return;
      if (line[i] == ']') {
        std::string name(line.substr(1, std::min(i - 1, kMaxSectionName)));
        (*sections)[name.empty() ? kDefaultSection : name];
        return;
      }
    }
  }
};

char* ReadLine(char* str, int num, void* stream) {
  auto* source = static_cast<LineSource*>(stream);
  char* got = source->Next(str, num);
  if (got == nullptr) return nullptr;
  std::string_view line(got);
  if (source->line_start) source->NoteSection(line);
  source->line_start = line.ends_with('\n');
  return got;
}

std::string Unquote(std::string v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    return v.substr(1, v.size() - 2);
  }
  return v;
}

}  // namespace

int IniHandler(void* user, const char* section, const char* name, const char* value) {
  auto* file = static_cast<IniFile*>(user);
  std::string s = section;
  if (s.empty()) s = kDefaultSection;
  file->sections_[s][name] = Unquote(value ? value : "");
  return 1;
}

Result<IniFile> IniFile::Load(const std::string& path) {
  ConfigureInih();
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!f) return Fail(fmt::format("open {}: {}", path, std::strerror(errno)));
  IniFile file;
  LineSource source{.file = f.get(), .rest = {}, .sections = &file.sections_};
  int rc = ini_parse_stream(ReadLine, &source, IniHandler, &file);
  if (rc < 0) return Fail(fmt::format("read {}: {}", path, std::strerror(errno)));
  if (rc > 0) return Fail(fmt::format("{}:{}: not a [section] or a key = value entry", path, rc));
  return file;
}

Result<IniFile> IniFile::Parse(std::string_view content) {
  ConfigureInih();
  IniFile file;
  // Like inih's own string reader, the text ends at its first NUL.
  LineSource source{.rest = content.substr(0, content.find('\0')), .sections = &file.sections_};
  int rc = ini_parse_stream(ReadLine, &source, IniHandler, &file);
  if (rc > 0) return Fail(fmt::format("line {}: not a [section] or a key = value entry", rc));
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
    // A key may not stand for itself; then only the default section can answer.
    const std::string* found = nullptr;
    if (auto it = own.find(name); it != own.end() && name != key) found = &it->second;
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
