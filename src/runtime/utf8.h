#pragma once
// A strict UTF-8 step shared by the JSON writer and the length checks.
#include <cstddef>
#include <string>
#include <string_view>

namespace corvish::runtime {

// Decodes the character at s[i]: its code point and byte length, or code point -1 and
// length 1 for a byte that does not start a valid sequence (overlong, surrogate, > U+10FFFF).
struct Utf8Step {
  char32_t cp;
  std::size_t len;
  bool ok;
};
Utf8Step DecodeUtf8(std::string_view s, std::size_t i);

// Number of characters, counting every invalid byte as one.
std::size_t CountCodePoints(std::string_view s);

// `s` when it holds at most `max_bytes`; else its first bytes up to a character boundary
// and "...(N more bytes)", so that an error text stays readable whatever a peer sent.
std::string CutForMessage(std::string_view s, std::size_t max_bytes);

}  // namespace corvish::runtime
