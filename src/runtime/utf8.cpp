/*
 * Decodes UTF-8 one character at a time and builds on that to count characters and to cut long
 * text at a character boundary.
 */
#include "runtime/utf8.h"

#include <fmt/format.h>

namespace corvish::runtime {

Utf8Step DecodeUtf8(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const unsigned char c = b(0);
  if (c < 0x80) return {c, 1, true};
  std::size_t len;
  char32_t cp;
  char32_t min;
  if ((c & 0xE0) == 0xC0) {
    len = 2, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return {0, 1, false};
  }
  // A sequence that would run past the end, lacks a continuation byte, is overlong, is a surrogate
  // or lies above U+10FFFF gives length 1 and not ok, so callers always advance.
  if (i + len > s.size()) return {0, 1, false};
  for (std::size_t k = 1; k < len; ++k) {
    if ((b(k) & 0xC0) != 0x80) return {0, 1, false};
    cp = (cp << 6) | (b(k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0, 1, false};
  return {cp, len, true};
}

std::size_t CountCodePoints(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); i += DecodeUtf8(s, i).len) ++n;
  return n;
}

std::string CutForMessage(std::string_view s, std::size_t max_bytes) {
  if (s.size() <= max_bytes) return std::string(s);
  std::size_t keep = 0;
  while (keep < s.size()) {
    std::size_t len = DecodeUtf8(s, keep).len;
    // "\xE2\x82\xAC\xE2\x82\xAC" with max 4 keeps the first three-byte character, since the second
    // would end at byte 6, and reports 3 more bytes.
    if (keep + len > max_bytes) break;
    keep += len;
  }
  return fmt::format("{}...({} more bytes)", s.substr(0, keep), s.size() - keep);
}

}  // namespace corvish::runtime
