// The profile file is edited by hand: reading any text must never crash, every key found
// must give a value with its references resolved (bounded, however they nest), numbers
// must read back as they print, and the file and string readers must agree.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "credentials/ini_file.h"
#include "fuzz/memfd_input.h"

namespace {

using corvish::credentials::IniFile;

std::string_view Trim(std::string_view s) {
  constexpr std::string_view kBlank = " \t\r\f\v";
  size_t b = s.find_first_not_of(kBlank);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(kBlank) - b + 1);
}

// Names worth asking about: each [section] and key = value line as it looks in the text, a
// rough cut of the parser's work. Names that are not there only exercise the misses.
std::set<std::pair<std::string, std::string>> CandidateNames(std::string_view text) {
  std::set<std::pair<std::string, std::string>> names{{"DEFAULT", ""}, {"default", ""}};
  std::string section = "DEFAULT";
  while (!text.empty()) {
    size_t eol = text.find('\n');
    std::string_view line = Trim(text.substr(0, eol));
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
    if (line.starts_with('[')) {
      section = line.substr(1, line.find(']') - 1);
      names.emplace(section, "");
      continue;
    }
    size_t sep = line.find_first_of("=:");
    if (sep != std::string_view::npos) names.emplace(section, Trim(line.substr(0, sep)));
  }
  return names;
}

void CheckNumber(const std::string& text) {
  auto n = corvish::credentials::ParseInteger(text);
  if (!n) return;
  auto again = corvish::credentials::ParseInteger(std::to_string(*n));
  if (!again || *again != *n) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = IniFile::Parse(text);
  // The file reader sees every byte; the string reader stops at a NUL.
  std::optional<corvish::Result<IniFile>> loaded;
  if (text.find('\0') == std::string_view::npos) {
    corvish::fuzz::MemfdInput input(data, size);
    loaded = IniFile::Load(input.Path());
    if (parsed.has_value() != loaded->has_value()) __builtin_trap();
  }
  CheckNumber(std::string(Trim(text.substr(0, text.find('\n')))));
  if (!parsed) return 0;

  for (const auto& [section, key] : CandidateNames(text)) {
    auto value = parsed->Value(section, key);
    if (value.has_value() != parsed->HasKey(section, key)) __builtin_trap();
    if (!value) continue;
    if (!parsed->HasSection(section)) __builtin_trap();
    // Compared only while short: a value that references itself grows to a megabyte.
    if (loaded && value->size() <= size) {
      auto from_file = (*loaded)->Value(section, key);
      if (!from_file || *from_file != *value) __builtin_trap();
    }
    CheckNumber(*value);
  }
  return 0;
}
