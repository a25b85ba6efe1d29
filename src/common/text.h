#pragma once
// Small text helpers that reproduce the message formats the program prints:
// quoted strings ("%q"), outside text made safe to print, and durations ("1m30s", "500ms").
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvish::text {

// Double-quoted with backslash escapes: \" \\ \a \b \f \n \r \t \v, \xhh for other
// control bytes and bytes of invalid UTF-8, \u00hh for C1 control characters;
// every other valid UTF-8 character stays as it is.
std::string Quote(std::string_view s);

// How Shown writes outside text.
enum class Escaping {
  // A value among words (a path, a host): as it is, or as Quote writes it when it is empty or
  // holds blanks, quotes, backslashes, control bytes or invalid UTF-8.
  kQuotedWhenNeeded,
  // A message that may quote values: each control byte as \xhh, the rest as it is.
  kControlBytes,
  // None, for an output that escapes once itself (the doctor's report).
  kNone,
};

// Outside text (a value from a file, a peer's or a service's words) made safe to print: every
// registered secret hidden (redact.h), then at most `max` bytes of it with "..." after a cut
// (hidden first, so that no piece of a secret is left), then escaped as `escaping` says.
std::string Shown(std::string_view text, Escaping escaping = Escaping::kQuotedWhenNeeded,
                  std::size_t max = std::string_view::npos);

// "1h2m3.5s", "500ms", "1.5µs", "0s".
std::string FormatDuration(std::chrono::nanoseconds d);

// Milliseconds as a report shows them: "4.2ms" under ten, "135ms" from there on.
std::string FormatMillis(std::chrono::nanoseconds d);

// Accepts what FormatDuration writes and more: "300ms", "-1.5h", "2h45m", units
// ns, us, µs, ms, s, m, h; a bare "0". Empty optional for anything else.
std::optional<std::chrono::nanoseconds> ParseDuration(std::string_view s);

// Why `value` is not a plain name, or nullopt when it is one: non-empty, and only ASCII
// letters, digits, ".", "_" and "-". Such a word means the same to a shell, in an ssh
// configuration line and as a host name label. The reason reads `<what> is empty` or
// `<what> "<value>" may only hold ASCII letters, digits, ".", "_" and "-"`.
std::optional<std::string> WhyNotPlainName(std::string_view what, std::string_view value);
bool IsPlainName(std::string_view value);

// The C0 control bytes and DEL: a line break or any other byte that no one-line value may hold.
constexpr bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }
bool HasControl(std::string_view s);

// Case-insensitive ASCII helpers.
std::string ToLower(std::string_view s);
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

}  // namespace corvish::text
