#include <fmt/format.h>

#include <array>
#include <string_view>
#include <utility>

#include "common/text.h"
#include "local/atomic_file.h"
#include "local/credential_config.h"
#include "local/path.h"

namespace corvish::local {
namespace {

// The file holds a secret: only its owner may read it.
constexpr unsigned kCredentialFileMode = 0600;

using Entries = std::array<std::pair<std::string_view, std::string_view>, 4>;

// Keys lower-cased and in byte order, the way every format lists them.
Entries SortedEntries(const CredentialConfig& c) {
  return {{{"accesskeyid", c.AccessKeyId},
           {"accesskeysecret", c.AccessKeySecret},
           {"regionid", c.RegionId},
           {"ststoken", c.StsToken}}};
}

// A double-quoted string with the backslash escapes JSON and TOML basic strings share; any
// other byte for which `control` holds is written as `\uXXXX` with `hex_format`.
std::string Quoted(std::string_view value, bool (*control)(unsigned char), const char* hex_format) {
  std::string out = "\"";
  for (unsigned char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (control(c)) {
          out += fmt::format(fmt::runtime(hex_format), c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

// TOML: a literal string unless the value holds what a literal string cannot (a single
// quote, a line break or a control character other than tab); then a basic string.
std::string TomlString(std::string_view value) {
  bool literal = true;
  for (unsigned char c : value) {
    if (c == '\'' || (text::IsControl(c) && c != '\t')) literal = false;
  }
  if (literal) return fmt::format("'{}'", value);
  return Quoted(value, text::IsControl, "\\u{:04X}");
}

// JSON, YAML, HCL and dotenv all read a JSON string.
std::string JsonString(std::string_view value) {
  return Quoted(
      value, [](unsigned char c) { return c < 0x20; }, "\\u{:04x}");
}

// Java properties: backslash escapes, a leading blank kept with a backslash.
std::string PropertiesValue(std::string_view value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    unsigned char c = value[i];
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      case ' ':
        out += i == 0 ? "\\ " : " ";
        break;
      default:
        if (text::IsControl(c)) {
          out += fmt::format("\\u{:04X}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

// INI has no escapes of its own: quote whatever a reader would otherwise trim or cut.
std::string IniValue(std::string_view value) {
  bool plain = value.empty() || (value.front() != ' ' && value.back() != ' ');
  for (unsigned char c : value) {
    if (text::IsControl(c) || c == '"' || c == ';' || c == '#' || c == '=') plain = false;
  }
  return plain ? std::string(value) : JsonString(value);
}

std::string Lines(const CredentialConfig& c, std::string_view layout,
                  std::string (*encode)(std::string_view)) {
  std::string out;
  for (auto [key, value] : SortedEntries(c)) {
    out += fmt::format(fmt::runtime(layout), key, encode(value));
  }
  return out;
}

std::string Json(const CredentialConfig& c) {
  std::string out = "{\n";
  auto entries = SortedEntries(c);
  for (size_t i = 0; i < entries.size(); ++i) {
    out += fmt::format("  \"{}\": {}{}\n", entries[i].first, JsonString(entries[i].second),
                       i + 1 < entries.size() ? "," : "");
  }
  out += "}\n";
  return out;
}

std::string Toml(const CredentialConfig& c) { return Lines(c, "{} = {}\n", TomlString); }
std::string Yaml(const CredentialConfig& c) { return Lines(c, "{}: {}\n", JsonString); }
std::string Properties(const CredentialConfig& c) { return Lines(c, "{} = {}\n", PropertiesValue); }
std::string Hcl(const CredentialConfig& c) { return Lines(c, "\"{}\" = {}\n", JsonString); }
std::string Dotenv(const CredentialConfig& c) { return Lines(c, "{}={}\n", JsonString); }
std::string Ini(const CredentialConfig& c) { return Lines(c, "{} = {}\n", IniValue); }

using Encoder = std::string (*)(const CredentialConfig&);

constexpr std::pair<std::string_view, Encoder> kFormats[] = {
    {"json", Json},
    {"toml", Toml},
    {"yaml", Yaml},
    {"yml", Yaml},
    {"properties", Properties},
    {"props", Properties},
    {"prop", Properties},
    {"hcl", Hcl},
    {"tfvars", Hcl},
    {"dotenv", Dotenv},
    {"env", Dotenv},
    {"ini", Ini},
};

// The encoder the file name asks for. No extension, or a name whose only dot starts it
// (".corvishconfig"), means TOML.
Result<Encoder> EncoderFor(const std::string& path) {
  std::string_view base = BaseName(path);
  size_t dot = base.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return Toml;
  std::string_view ext = base.substr(dot + 1);
  if (ext.empty()) return Fail(fmt::format("config type could not be determined for {}", path));
  for (auto [name, encoder] : kFormats) {
    if (name == ext) return encoder;
  }
  return Fail(fmt::format("Unsupported Config Type {}", text::Quote(ext)));
}

}  // namespace

std::string FormatCredentialToml(const CredentialConfig& config) { return Toml(config); }

Status WriteCredentialFile(const std::string& path, const CredentialConfig& config) {
  auto encoder = EncoderFor(path);
  if (!encoder) return Fail(encoder.error());
  return ReplaceFileAtomically(path, (*encoder)(config), kCredentialFileMode);
}

}  // namespace corvish::local
