/*
 * Parses a credential file as TOML and fills the four record fields from matching top-level keys.
 * The keys are compared without regard to case. Each matched value is turned into text by
 * ScalarText. The secret and the token are then registered for redaction before the record is
 * returned.
 */
#include <fmt/format.h>

#include <charconv>
#include <limits>

#include "common/redact.h"
#include "common/text.h"
#include "local/atomic_file.h"
#include "local/credential_config.h"
#include "local/toml.h"

namespace corvish::local {
namespace {

// The text a scalar stands for in the record; empty for arrays, tables and dates.
std::string ScalarText(const toml::node& node) {
  if (auto s = node.as_string()) return s->get();
  if (auto i = node.as_integer()) return std::to_string(i->get());
  if (auto b = node.as_boolean()) return b->get() ? "1" : "0";
  if (auto f = node.as_floating_point()) {
    double d = f->get();
    // Only NaN compares unequal to itself.
    if (d != d) return "NaN";
    if (d == std::numeric_limits<double>::infinity()) return "+Inf";
    if (d == -std::numeric_limits<double>::infinity()) return "-Inf";
    // Shortest text that reads back as the same number, never in exponent form.
    char buf[512];
    // Fixed format without a precision gives the shortest round-trip digits, so -3e2 becomes
    // "-300" and 1.5 stays "1.5". 512 bytes holds the widest double in fixed form.
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    return std::string(buf, r.ptr);
  }
  return "";
}

}  // namespace

Result<CredentialConfig> ReadCredentialFile(const std::string& path) {
  auto content = ReadFileText(path);
  if (!content) return Fail(content.error());
  toml::table table;
  try {
    table = toml::parse(*content, path);
  } catch (const toml::parse_error& e) {
    return Fail(fmt::format("While parsing config: ({}, {}): {}", e.source().begin.line,
                            e.source().begin.column, e.description()));
  }
  CredentialConfig config;
  // Lower-case names, matched against each key regardless of case.
  const std::pair<const char*, std::string*> fields[] = {
      {"regionid", &config.RegionId},
      {"accesskeyid", &config.AccessKeyId},
      {"accesskeysecret", &config.AccessKeySecret},
      {"ststoken", &config.StsToken},
  };
  for (auto& [name, field] : fields) {
    // Only the root table is searched: keys under [section] are nested inside a table node and are
    // never visited.
    for (auto&& [key, node] : table) {
      if (text::EqualsIgnoreCase(key.str(), name)) {
        *field = ScalarText(node);
        break;
      }
    }
  }
  // Registered so that later output can hide these values.
  redact::Register(config.AccessKeySecret);
  redact::Register(config.StsToken);
  return config;
}

}  // namespace corvish::local
