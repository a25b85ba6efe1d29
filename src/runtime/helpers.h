#pragma once
// Small helpers for optional values and dynamic values used between the steps of a request.
#include <cstdint>
#include <optional>
#include <string>

#include "common/error.h"
#include "runtime/value.h"

namespace corvish::runtime {

// A set optional holding a copy of the value.
inline std::optional<std::string> String(std::string s) { return s; }
inline std::optional<std::int64_t> Int(std::int64_t i) { return i; }
inline std::optional<bool> Bool(bool b) { return b; }

// The value, or "", 0, false when unset.
inline std::string StringValue(const std::optional<std::string>& s) { return s.value_or(""); }
inline std::int64_t IntValue(const std::optional<std::int64_t>& i) { return i.value_or(0); }
inline bool BoolValue(const std::optional<bool>& b) { return b.value_or(false); }

// True when unset or empty.
inline bool Empty(const std::optional<std::string>& s) { return !s || s->empty(); }
// The first argument when it is set (even when empty or 0), else the default.
inline std::optional<std::string> DefaultString(const std::optional<std::string>& s,
                                                const std::optional<std::string>& d) {
  return s ? s : d;
}
inline std::optional<std::int64_t> DefaultNumber(const std::optional<std::int64_t>& n,
                                                 const std::optional<std::int64_t>& d) {
  return n ? n : d;
}
// Unset counts as "" and 0.
inline bool EqualString(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  return a.value_or("") == b.value_or("");
}
inline bool EqualNumber(const std::optional<std::int64_t>& a,
                        const std::optional<std::int64_t>& b) {
  return a.value_or(0) == b.value_or(0);
}
// HTTP status classes, ends included; unset gives false.
inline bool Is4xx(const std::optional<std::int64_t>& c) { return c && *c >= 400 && *c <= 499; }
inline bool Is5xx(const std::optional<std::int64_t>& c) { return c && *c >= 500 && *c <= 599; }

// True for an absent value or a null reference; "", 0, false and {} are set.
bool IsUnset(const Value& v);
// No error for an absent value, otherwise Validate of it.
Status ValidateModel(const Value& v);
// The default text form (Value::ToText).
std::string ToString(const Value& v);
// The JSON text indented by three spaces per level; "" when it cannot be encoded.
std::string Prettify(const Value& v);
inline Bytes ToBytes(const std::optional<std::string>& s) { return Bytes{s.value_or("")}; }
// Every entry as a string value; unset entries become "".
Map AnyifyMapValue(const StringMap& m);

}  // namespace corvish::runtime
