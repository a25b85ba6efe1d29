/*
 * Implements the out-of-line helpers over Value: unset tests, validation that skips absent values,
 * plain and indented text forms, and copying a string map into a dynamic map.
 */
#include "runtime/helpers.h"

#include "runtime/json.h"
#include "runtime/validate.h"

namespace corvish::runtime {

bool IsUnset(const Value& v) {
  if (v.IsAbsent()) return true;
  const ModelRef* r = v.AsModelRef();
  return r && !*r;
}

Status ValidateModel(const Value& v) {
  if (v.IsAbsent()) return {};
  return Validate(v);
}

std::string ToString(const Value& v) { return v.ToText(); }

std::string Prettify(const Value& v) {
  auto text = WriteJsonIndented(v);
  return text ? *text : std::string();
}

Map AnyifyMapValue(const StringMap& m) {
  Map out;
  for (const auto& [k, v] : m) out.emplace(k, v.value_or(""));
  return out;
}

}  // namespace corvish::runtime
