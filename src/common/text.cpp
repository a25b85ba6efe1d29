/*
 * Escapes, trims and formats text for messages. Quote walks its input one UTF-8 sequence at a time
 * through Utf8Length, escaping quotes, backslashes, control characters and the bytes of invalid
 * sequences. Shown first hides registered secrets through redact::Apply, then cuts to the limit,
 * then escapes as asked, and uses Quote's output length to decide whether a bare value is enough.
 * FormatDuration and ParseDuration share the unit spellings ns, us/µs, ms, s, m and h, so what one
 * writes the other reads back; Fraction trims the decimals for the former. The remaining helpers
 * check names and bytes with plain ASCII tests.
 */
#include "common/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <limits>

#include "common/redact.h"

namespace corvish::text {
namespace {

// Length of the valid UTF-8 sequence at s[i] (shortest form, no surrogates), 0 if invalid.
size_t Utf8Length(std::string_view s, size_t i, uint32_t* cp) {
  // Reads through unsigned char so that bytes at or above 0x80 compare as 128..255 instead of as
  // negative values.
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  size_t n;
  uint32_t v;
  // The lead byte fixes the sequence length and its payload bits. 0xC0, 0xC1 and 0xF5..0xFF can
  // only start overlong or out-of-range forms, so they land in the final else, and so do stray
  // continuation bytes 0x80..0xBF.
  if (c < 0x80) {
    *cp = c;
    return 1;
  } else if (c >= 0xC2 && c <= 0xDF) {
    n = 2, v = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3, v = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4, v = c & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the input is invalid; for example, a lone 0xC3 as the last
  // byte returns 0.
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    v = (v << 6) | (b(i + k) & 0x3F);
  }
  // Rejects what the lead-byte ranges let through: three-byte forms below U+0800, four-byte values
  // outside U+10000..U+10FFFF, and surrogates; for example, ED A0 80 decodes to 0xD800 and is
  // refused.
  if ((n == 3 && v < 0x800) || (n == 4 && (v < 0x10000 || v > 0x10FFFF)) ||
      (v >= 0xD800 && v <= 0xDFFF))
    return 0;
  *cp = v;
  return n;
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out;
  // Two extra bytes for the quotes; escapes may still grow the string.
  out.reserve(s.size() + 2);
  out += '"';
  for (size_t i = 0; i < s.size();) {
    uint32_t cp = 0;
    size_t n = Utf8Length(s, i, &cp);
    // An invalid sequence consumes only its first byte and scanning resumes at the next one, so
    // "bad\xff\xC3" yields two \x escapes.
    if (n == 0) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[i]));
      ++i;
      continue;
    }
    switch (cp) {
      // clang-format off
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      // clang-format on
      default:
        // C0 controls without a named escape, and DEL; for example, byte 0x01 becomes \x01.
        if (cp < 0x20 || cp == 0x7F) {
          out += fmt::format("\\x{:02x}", cp);
        } else if (cp >= 0x80 && cp < 0xA0) {
          out += fmt::format("\\u{:04x}", cp);
        } else {
          // Any other character is copied as its n original bytes.
          out.append(s.substr(i, n));
        }
    }
    i += n;
  }
  out += '"';
  return out;
}

std::string Shown(std::string_view text, Escaping escaping, std::size_t max) {
  // Redaction runs before the cut, so a limit that falls inside a secret cannot leave part of it
  // visible.
  std::string plain = redact::Apply(text);
  // The limit counts bytes, and the appended "..." does not count toward max.
  if (plain.size() > max) plain = plain.substr(0, max) + "...";
  switch (escaping) {
    case Escaping::kQuotedWhenNeeded: {
      bool bare = !plain.empty() && plain.find_first_of(" \t\"'\\") == std::string::npos;
      std::string quoted = Quote(plain);
      // Bare only when the text is non-empty, has no blank, quote or backslash, and Quote added
      // nothing but the two quotes. Any escape lengthens the quoted form: "bad\xff" is 4 bytes but
      // quotes to 9, not 6.
      return bare && quoted.size() == plain.size() + 2 ? plain : quoted;
    }
    case Escaping::kControlBytes: {
      std::string out;
      // Works byte by byte, so invalid UTF-8 and C1 characters pass unchanged; only IsControl
      // bytes are escaped.
      for (unsigned char c : plain) {
        if (IsControl(c)) {
          out += fmt::format("\\x{:02x}", c);
        } else {
          out += static_cast<char>(c);
        }
      }
      return out;
    }
    // Leaves the switch so the redacted, cut text is returned as it is.
    case Escaping::kNone:
      break;
  }
  return plain;
}

namespace {

// Writes v / 10^prec with trailing zeros (and a bare point) removed.
std::string Fraction(uint64_t v, int prec) {
  // Works on decimal digits, so no floating-point rounding reaches the output.
  std::string digits = std::to_string(v);
  if (prec == 0) return digits;
  // Left-pads with zeros so that at least one digit stays before the point. For v=5 and prec=3,
  // "5" becomes "0005", which splits into "0" and "005" and gives "0.005".
  if (static_cast<int>(digits.size()) <= prec) digits.insert(0, prec + 1 - digits.size(), '0');
  std::string whole = digits.substr(0, digits.size() - prec);
  std::string frac = digits.substr(digits.size() - prec);
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  // When every fractional digit is zero, no point is written; for example, 500000 with prec 3
  // gives "500".
  return frac.empty() ? whole : whole + "." + frac;
}

}  // namespace

std::string FormatDuration(std::chrono::nanoseconds d) {
  int64_t ns = d.count();
  if (ns == 0) return "0s";
  bool neg = ns < 0;
  // Magnitude as unsigned so the most negative value does not overflow.
  uint64_t u = neg ? uint64_t(0) - static_cast<uint64_t>(ns) : static_cast<uint64_t>(ns);
  std::string out;
  // Below one second, one unit is chosen by magnitude: nanoseconds under 1000, microseconds under
  // 1000000, otherwise milliseconds with up to six decimals.
  if (u < 1'000'000'000ULL) {
    if (u < 1'000ULL) {
      out = std::to_string(u) + "ns";
    } else if (u < 1'000'000ULL) {
      // For example, 1500 ns gives Fraction(1500, 3) = "1.5" followed by the microsecond unit.
      out = Fraction(u, 3) + "\xC2\xB5s";
    } else {
      out = Fraction(u, 6) + "ms";
    }
  } else {
    uint64_t secs = u / 1'000'000'000ULL;
    uint64_t frac = u % 1'000'000'000ULL;
    // The seconds within the minute keep the nanosecond remainder as nine decimals. For 90 s,
    // secs%60 is 30 and frac is 0, which gives "30s".
    std::string s = Fraction(secs % 60 * 1'000'000'000ULL + frac, 9) + "s";
    uint64_t mins = secs / 60;
    if (mins > 0) {
      // Once there are minutes, the minutes and seconds are written even when they are zero, so
      // 3600 s prints "1h0m0s".
      s = std::to_string(mins % 60) + "m" + s;
      uint64_t hours = mins / 60;
      if (hours > 0) s = std::to_string(hours) + "h" + s;
    }
    out = s;
  }
  return neg ? "-" + out : out;
}

std::optional<std::chrono::nanoseconds> ParseDuration(std::string_view s) {
  struct Unit {
    std::string_view name;
    uint64_t ns;
  };
  // Searched for a unit after each number; the microsecond unit has two spellings.
  static constexpr std::array<Unit, 7> kUnits{{{"ns", 1},
                                               {"us", 1'000},
                                               {"\xC2\xB5s", 1'000},
                                               {"ms", 1'000'000},
                                               {"s", 1'000'000'000},
                                               {"m", 60'000'000'000},
                                               {"h", 3'600'000'000'000}}};
  bool neg = false;
  // One leading sign applies to the whole string, not to each component.
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // A bare zero is the only number accepted without a unit, and it may carry a sign.
  if (s == "0") return std::chrono::nanoseconds(0);
  if (s.empty()) return std::nullopt;
  // 2^63 is the magnitude of the smallest int64, valid only for a negative result; every overflow
  // check compares against it.
  constexpr uint64_t kMax = uint64_t(std::numeric_limits<int64_t>::max()) + 1;
  uint64_t total = 0;
  while (!s.empty()) {
    auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    if (!is_digit(s[0]) && s[0] != '.') return std::nullopt;
    uint64_t whole = 0;
    size_t i = 0;
    bool any = false;
    for (; i < s.size() && is_digit(s[i]); ++i, any = true) {
      // Rejects before multiplying whenever whole*10+digit would exceed kMax.
      if (whole > (kMax - (s[i] - '0')) / 10) return std::nullopt;
      whole = whole * 10 + (s[i] - '0');
    }
    uint64_t frac = 0, scale = 1;
    if (i < s.size() && s[i] == '.') {
      for (++i; i < s.size() && is_digit(s[i]); ++i, any = true) {
        // Digits past the eighteenth after the point are read but dropped, which keeps scale at
        // most 10^18 and stops frac from overflowing.
        if (scale < 1'000'000'000'000'000'000ULL) frac = frac * 10 + (s[i] - '0'), scale *= 10;
      }
    }
    // A number needs at least one digit on either side of the point, so ".s" fails while ".5s" is
    // half a second.
    if (!any) return std::nullopt;
    s.remove_prefix(i);
    const Unit* unit = nullptr;
    for (const auto& u : kUnits) {
      // Longest match first matters for "ms" vs "m": try two-byte names before "m"/"s".
      if (s.starts_with(u.name) && (!unit || u.name.size() > unit->name.size())) unit = &u;
    }
    // A number with no known unit after it fails, as in "10" or "1x".
    if (!unit) return std::nullopt;
    s.remove_prefix(unit->name.size());
    if (whole > kMax / unit->ns) return std::nullopt;
    uint64_t v = whole * unit->ns;
    // The fraction is scaled in long double and truncated. For "1.5h", frac is 5 and scale is 10,
    // so 5*3600e9/10 adds 1800e9 ns to 3600e9.
    v += static_cast<uint64_t>(static_cast<long double>(frac) * unit->ns / scale);
    // Checks each component and the running total against 2^63 without letting the unsigned sum
    // wrap.
    if (v > kMax || total > kMax - v) return std::nullopt;
    total += v;
  }
  // Exactly 2^63 fits only as a negative value.
  if (total > kMax || (!neg && total == kMax)) return std::nullopt;
  int64_t signed_total =
      neg ? static_cast<int64_t>(uint64_t(0) - total) : static_cast<int64_t>(total);
  return std::chrono::nanoseconds(signed_total);
}

bool IsPlainName(std::string_view value) {
  auto plain = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
  };
  // An empty value fails; otherwise every byte must be an ASCII letter, digit, '.', '_' or '-', so
  // any byte of a multi-byte UTF-8 character fails.
  return !value.empty() && std::all_of(value.begin(), value.end(), plain);
}

std::optional<std::string> WhyNotPlainName(std::string_view what, std::string_view value) {
  if (value.empty()) return fmt::format("{} is empty", what);
  if (IsPlainName(value)) return std::nullopt;
  // The value goes through Quote, so control bytes and invalid UTF-8 in it cannot break the
  // message line.
  return fmt::format(R"({} {} may only hold ASCII letters, digits, ".", "_" and "-")", what,
                     Quote(value));
}

std::string FormatMillis(std::chrono::nanoseconds d) {
  double ms = std::chrono::duration<double, std::milli>(d).count();
  // One decimal below 10 ms and none from 10 ms up. The choice uses the unrounded value, so 9.96
  // ms prints "10.0ms".
  return ms < 10 ? fmt::format("{:.1f}ms", ms) : fmt::format("{:.0f}ms", ms);
}

std::string ToLower(std::string_view s) {
  std::string out(s);
  // std::tolower needs a value representable as unsigned char; the lambda's unsigned char
  // parameter avoids passing a negative char.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  // Lengths are compared first, so strings that differ only in length never reach the per-byte
  // comparison.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

bool HasControl(std::string_view s) {
  for (unsigned char c : s) {
    // Stops at the first control byte; bytes at or above 0x80 never count.
    if (IsControl(c)) return true;
  }
  return false;
}

}  // namespace corvish::text
