/*
 * Checks a record's fields against their validation marks. Validate walks the fields in
 * declaration order and, for each field, the marks in kValidationMarks order, returning the first
 * failure. ValidatePtr sends one value to the pattern, length or size check, list fields also get
 * item counts, and nested records recurse through Validate. Bounds are text and are parsed at
 * check time.
 */
#include "runtime/validate.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <charconv>
#include <cstdlib>
#include <string_view>

#include "runtime/json.h"
#include "runtime/utf8.h"

namespace corvish::runtime {
namespace {

std::unexpected<Error> SyntaxError(std::string_view text) {
  return Fail(fmt::format("parsing {}: invalid syntax", QuoteJson(text)));
}

Result<std::int64_t> ParseInt(std::string_view s) {
  std::string_view digits = s;
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  std::int64_t n = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec == std::errc::result_out_of_range)
    return Fail(fmt::format("parsing {}: value out of range", QuoteJson(s)));
  // After a leading plus is dropped, a remaining minus ("+-3") is rejected. An overflowing value
  // has already been reported as out of range before this check.
  const bool double_sign = digits.size() < s.size() && !digits.empty() && digits[0] == '-';
  if (digits.empty() || double_sign || ec != std::errc() || ptr != digits.data() + digits.size()) {
    return SyntaxError(s);
  }
  return n;
}

Result<double> ParseDouble(std::string_view s) {
  std::string_view body = s;
  if (!body.empty() && body[0] == '+') body.remove_prefix(1);
  double d = 0;
  auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), d);
  if (body.empty() || ec != std::errc() || ptr != body.data() + body.size()) return SyntaxError(s);
  return d;
}

// Strings are checked as they are; other scalars by their text form.
std::string ScalarText(const Value& v) { return v.IsString() ? *v.AsString() : v.ToText(); }

Status CheckPattern(const Value& v, const std::string& pattern) {
  const std::string s = ScalarText(v);
  // An empty text passes any pattern.
  if (s.empty()) return {};
  // RE2::Quiet keeps a bad pattern from being logged; it is reported as an error instead.
  RE2 re("^" + pattern + "$", RE2::Quiet);
  if (!re.ok()) return Fail(fmt::format("invalid pattern {}: {}", pattern, re.error()));
  if (!RE2::FullMatch(s, re)) return Fail(s + " is not matched " + pattern);
  return {};
}

Status CheckLength(const Value& v, const std::string& mark, const FieldInfo& f, bool max) {
  const std::string s = ScalarText(v);
  // Only maxLength lets an empty text pass; minLength still counts it as length 0.
  if (max && s.empty()) return {};
  auto n = ParseInt(mark);
  if (!n) return Fail(n.error());
  // Length is counted in characters, so four three-byte Chinese characters count as 4, not 12.
  const auto len = static_cast<std::int64_t>(CountCodePoints(s));
  if (max && len > *n)
    return Fail(fmt::format("The length of {} is {} which is more than {}", f.name, len, *n));
  if (!max && len < *n)
    return Fail(fmt::format("The length of {} is {} which is less than {}", f.name, len, *n));
  return {};
}

Status CheckSize(const Value& v, const std::string& mark, const FieldInfo& f, bool max) {
  auto a = ParseDouble(mark);
  if (!a) return Fail(a.error());
  // The value is written as JSON and read back as a double, so ints, doubles and JSON numbers
  // compare alike. For example, 10.5 against a maximum of "10" fails with 10.500000 and 10.000000.
  auto json = WriteJson(v);
  if (!json) return Fail(json.error());
  auto b = ParseDouble(*json);
  if (!b) return Fail(b.error());
  if (max && *b > *a)
    return Fail(fmt::format("The size of {} is {:f} which is greater than {:f}", f.name, *b, *a));
  if (!max && *b < *a)
    return Fail(fmt::format("The size of {} is {:f} which is less than {:f}", f.name, *b, *a));
  return {};
}

Status CheckItems(const List& list, const std::string& mark, const FieldInfo& f, bool max) {
  auto n = ParseInt(mark);
  if (!n) return Fail(n.error());
  const auto len = static_cast<std::int64_t>(list.size());
  if (max && len > *n)
    return Fail(fmt::format("The length of {} is {} which is more than {}", f.name, len, *n));
  if (!max && len < *n)
    return Fail(fmt::format("The length of {} is {} which is less than {}", f.name, len, *n));
  return {};
}

// One present value (a record reference or scalar) under one mark.
Status ValidatePtr(const Value& v, std::string_view mark, bool first_pass, const FieldInfo& f) {
  if (v.IsAbsent() || (v.AsModelRef() && !*v.AsModelRef())) return {};
  if (const Model* m = v.AsModel()) {
    // A record is validated completely in the first pass; later passes would only repeat it.
    return first_pass ? Validate(*m) : Status{};
  }
  // Collections and streams are not checked here; list elements reach this function one by one
  // from Validate.
  if (v.IsList() || v.IsMap() || v.IsStream()) return {};
  const std::string* text = f.Mark(mark);
  if (!text) return {};
  if (mark == "pattern") return CheckPattern(v, *text);
  if (mark == "maxLength") return CheckLength(v, *text, f, true);
  if (mark == "minLength") return CheckLength(v, *text, f, false);
  if (mark == "maximum") return CheckSize(v, *text, f, true);
  if (mark == "minimum") return CheckSize(v, *text, f, false);
  // Marks with no check here, such as require or the item counts, pass.
  return {};
}

}  // namespace

Status Validate(const Value& params) {
  if (const Model* m = params.AsModel()) return Validate(*m);
  return {};
}

Status Validate(const Model& record) {
  for (const FieldInfo& f : record.Fields().fields) {
    const Value v = f.access->Get(record);
    bool first_pass = true;
    for (std::string_view mark : kValidationMarks) {
      // Only an absent value fails require; an empty string counts as set. The message uses the
      // JSON name, so a field without one gives " should be setted".
      if (mark == "require" && f.Mark(mark) && v.IsAbsent()) {
        return Fail(f.json + " should be setted");
      }
      if (f.kind == FieldKind::kList) {
        if (const List* list = v.AsList()) {
          if (const std::string* text = f.Mark(mark)) {
            if (mark == "maxItems") {
              if (auto st = CheckItems(*list, *text, f, true); !st) return st;
            } else if (mark == "minItems") {
              if (auto st = CheckItems(*list, *text, f, false); !st) return st;
            }
          }
          // Elements are checked under the current mark right after the item count. Which failure
          // wins therefore depends on the order of the marks, not on whether elements or counts
          // come first.
          if (f.element == FieldKind::kModel || IsScalarKind(f.element)) {
            for (const Value& e : *list) {
              if (auto st = ValidatePtr(e, mark, first_pass, f); !st) return st;
            }
          }
        }
      } else if (f.kind == FieldKind::kModel || IsScalarKind(f.kind)) {
        if (auto st = ValidatePtr(v, mark, first_pass, f); !st) return st;
      }
      // Only the first mark's pass validates nested records, so each one is validated once per
      // field.
      first_pass = false;
    }
  }
  return {};
}

}  // namespace corvish::runtime
