#include "credentials/mask.h"

#include <array>
#include <nlohmann/json.hpp>

#include "common/text.h"

namespace corvish::credentials {

std::string MaskSecret(std::string_view value) {
  return value.empty() ? std::string() : std::string(kMask);
}

namespace {

constexpr std::array<std::string_view, 3> kSecretMembers = {"AccessKeySecret", "SecurityToken",
                                                            "SessionAccessKeySecret"};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

size_t SkipSpace(std::string_view s, size_t i) {
  while (i < s.size() && IsSpace(s[i])) ++i;
  return i;
}

// `i` is at an opening quote; the index just past the closing one, or s.size() when the
// text ends inside the string.
size_t StringEnd(std::string_view s, size_t i) {
  for (++i; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == '"') {
      return i + 1;
    }
  }
  return s.size();
}

// `i` is at the first byte of a value; the index just past it.
size_t ValueEnd(std::string_view s, size_t i) {
  if (i >= s.size()) return i;
  if (s[i] == '"') return StringEnd(s, i);
  if (s[i] == '{' || s[i] == '[') {
    int depth = 0;
    while (i < s.size()) {
      char c = s[i];
      if (c == '"') {
        i = StringEnd(s, i);
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if ((c == '}' || c == ']') && --depth == 0) return i + 1;
      ++i;
    }
    return i;
  }
  while (i < s.size() && !IsSpace(s[i]) && s[i] != ',' && s[i] != '}' && s[i] != ']') ++i;
  return i;
}

// The decoder matches member names exactly or without regard to ASCII case, after
// unescaping; the mask must catch every spelling the decoder would take.
bool IsSecretMember(std::string_view quoted) {
  auto name = nlohmann::json::parse(quoted, nullptr, false);
  if (!name.is_string()) return false;
  for (auto secret : kSecretMembers) {
    if (text::EqualsIgnoreCase(name.get_ref<const std::string&>(), secret)) return true;
  }
  return false;
}

}  // namespace

std::string MaskSecretMembers(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  size_t i = 0;
  while (i < body.size()) {
    if (body[i] != '"') {
      out += body[i++];
      continue;
    }
    size_t end = StringEnd(body, i);
    std::string_view token = body.substr(i, end - i);
    out.append(token);
    i = end;
    size_t colon = SkipSpace(body, i);
    if (colon >= body.size() || body[colon] != ':' || !IsSecretMember(token)) continue;
    size_t start = SkipSpace(body, colon + 1);
    size_t stop = ValueEnd(body, start);
    out.append(body.substr(i, start - i));
    std::string_view value = body.substr(start, stop - start);
    if (value == "\"\"" || value == "null" || value.empty()) {
      out.append(value);
    } else {
      out += '"';
      out += kMask;
      out += '"';
    }
    i = stop;
  }
  return out;
}

}  // namespace corvish::credentials
