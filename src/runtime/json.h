#pragma once
// JSON text forms of dynamic values and records.
//   reading: the first JSON value of the text (the rest is ignored); numbers stay JsonNumber
//   literals, null becomes an absent value, objects sorted maps.
//   writing: compact, keys in byte order, <>& as \u003c \u003e \u0026, U+2028/U+2029 escaped,
//   invalid UTF-8 as \ufffd, bytes as Base64, records by JSON name in declaration order.
#include <string>
#include <string_view>

#include "common/error.h"
#include "runtime/value.h"

namespace corvish::runtime {

// Nesting beyond this many levels is refused when reading and writing (keeps the stack safe).
inline constexpr int kMaxJsonDepth = 1000;

// Decodes the first JSON value of `text`; a syntax error or too deep nesting is an error.
Result<Value> ParseJson(std::string_view text);

// Compact text. Fails for NaN/Inf, an invalid JsonNumber literal or too deep nesting.
Result<std::string> WriteJson(const Value& v);

// Indented by three spaces per level, "key": value, no prefix (the pretty text of records).
Result<std::string> WriteJsonIndented(const Value& v);

// True when `text` is one JSON number literal ("-1.5e3"; not "01", "+1", ".5").
bool IsJsonNumber(std::string_view text);

// The JSON string literal of `s`, quotes included, with the escapes above.
std::string QuoteJson(std::string_view s);

}  // namespace corvish::runtime
