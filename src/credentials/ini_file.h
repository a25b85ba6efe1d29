#pragma once
// The credentials file of the default chain: sections in brackets, "key = value" or
// "key: value" entries, ";" and "#" comment lines and ";" comments after a blank,
// case-sensitive names, entries before the first section (or under []) in the default
// section, and %(name)s references resolved against the same section, then the default one.
// A section named [DEFAULT] is a section like any other.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace corvish::credentials {

class IniFile {
 public:
  // The name by which the default section is asked for; no [name] gives it but [].
  static constexpr const char* kDefaultSection = "";

  // Error texts: "open PATH: REASON", "read PATH: REASON" or "PATH:LINE: REASON"
  // (from Parse, "line LINE: REASON").
  static Result<IniFile> Load(const std::string& path);
  static Result<IniFile> Parse(std::string_view content);

  // Error text: section "NAME" does not exist
  Status HasSection(const std::string& section) const;
  // References resolved. Error text:
  //   error when getting key of section "S": key "K" not exists
  Result<std::string> Value(const std::string& section, const std::string& key) const;
  bool HasKey(const std::string& section, const std::string& key) const;

 private:
  using Section = std::map<std::string, std::string>;
  std::map<std::string, Section> sections_;
};

// An optional sign, then 0x/0X hexadecimal, 0o/0O or a leading 0 octal, 0b/0B binary, or
// decimal. nullopt for anything else, and on overflow.
std::optional<int64_t> ParseInteger(std::string_view text);

}  // namespace corvish::credentials
