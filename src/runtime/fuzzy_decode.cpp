/*
 * Decodes one dynamic JSON value into a string, bool, fixed-width integer or floating-point
 * target, and accepts the neighbouring kinds a loosely typed service may send. Integer targets
 * first turn each accepted kind into text. That text is then parsed as a whole integer or, when it
 * holds a '.', read as a double, range-tested and truncated. Float targets take ints and doubles
 * directly and parse strings and literals under the JSON number grammar. Every failure is an error
 * reading "<operation>: <message>", built by Op.
 */
#include "runtime/fuzzy_decode.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

#include "common/text.h"
#include "runtime/json.h"

namespace corvish::runtime {
namespace {

std::unexpected<Error> Op(std::string_view op, std::string_view msg) {
  return Fail(fmt::format("{}: {}", op, msg));
}

// What the integer decoders start from: a text (numbers keep their literal digits).
Result<std::string> IntegerText(const Value& json) {
  switch (json.kind()) {
    case Value::Kind::kString: {
      const std::string& s = *json.AsString();
      return s.empty() ? std::string("0") : s;
    }
    case Value::Kind::kNumber:
      return json.Get<JsonNumber>()->text;
    case Value::Kind::kInt:
      return std::to_string(*json.AsInt());
    case Value::Kind::kDouble:
      // Uses fmt's shortest round-trip form, so 2.5 stays "2.5".
      return fmt::format("{}", *json.Get<double>());
    case Value::Kind::kAbsent:
      return std::string("0");
    case Value::Kind::kBool:
      return std::string(*json.AsBool() ? "1" : "0");
    default:
      return Op("fuzzyIntegerDecoder", "not number or string");
  }
}

// Accepts only a JSON number literal that from_chars consumes completely, so "+1.5" and " 1.5" are
// invalid; a literal too large for a double gets its own out-of-range message.
Result<double> ReadDouble(std::string_view text, std::string_view reader) {
  double d = 0;
  if (IsJsonNumber(text)) {
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
    if (ec == std::errc() && ptr == text.data() + text.size()) return d;
    if (ec == std::errc::result_out_of_range) {
      return Op(reader, fmt::format("number out of range: {}", text::Quote(text)));
    }
  }
  return Op(reader, fmt::format("invalid number {}", text::Quote(text)));
}

template <class T>
constexpr std::string_view TypeName() {
  if constexpr (std::is_same_v<T, std::int8_t>) return "int8";
  if constexpr (std::is_same_v<T, std::uint8_t>) return "uint8";
  if constexpr (std::is_same_v<T, std::int16_t>) return "int16";
  if constexpr (std::is_same_v<T, std::uint16_t>) return "uint16";
  if constexpr (std::is_same_v<T, std::int32_t>) return "int32";
  if constexpr (std::is_same_v<T, std::uint32_t>) return "uint32";
  if constexpr (std::is_same_v<T, std::int64_t>) return "int64";
  if constexpr (std::is_same_v<T, std::uint64_t>) return "uint64";
}

template <class T>
Status DecodeInteger(const Value& json, T& out) {
  auto text = IntegerText(json);
  if (!text) return Fail(text.error());
  const std::string& s = *text;
  // Builds the reader name from the type name with its first letter upper-cased: uint16 gives
  // "ReadUint16".
  const std::string reader = fmt::format(
      "Read{}{}", static_cast<char>(std::toupper(TypeName<T>()[0])), TypeName<T>().substr(1));
  // Only text holding a '.' takes the double path. "1e3" has none, so it reaches the integer parse
  // below, where the 'e' stops from_chars and the text is reported as an invalid integer.
  if (s.find('.') != std::string::npos) {
    auto d = ReadDouble(s, reader);
    if (!d) return Fail(d.error());
    // The range test is made before truncation: 127.5 does not fit int8, -0.5 no unsigned.
    // 2^63 and 2^64 are exact doubles, so the upper ends of the 64-bit types are exclusive.
    const double lo = static_cast<double>(std::numeric_limits<T>::min());
    // For int64 the bound is 2^63 and for uint64 it is 2^64; narrower types use their exact
    // maximum, compared with '>'.
    const double hi = sizeof(T) == 8 ? std::ldexp(1.0, std::is_signed_v<T> ? 63 : 64)
                                     : static_cast<double>(std::numeric_limits<T>::max());
    const bool over = sizeof(T) == 8 ? *d >= hi : *d > hi;
    if (over || *d < lo) return Op(fmt::format("fuzzy decode {}", TypeName<T>()), "exceed range");
    // The cast truncates toward zero: 12.9 gives 12 and -3.7 gives -3.
    out = static_cast<T>(*d);
    return {};
  }
  T v{};
  // from_chars parses signed or unsigned according to T. A leading '-' for an unsigned type leaves
  // nothing parsed and lands in the invalid branch.
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Digits beyond T's range, such as "300" for uint8, give the overflow error.
  if (ec == std::errc::result_out_of_range) return Op(reader, "overflow: " + s);
  if (ec != std::errc() || ptr != s.data() + s.size()) {
    return Op(reader, "invalid integer " + text::Quote(s));
  }
  out = v;
  return {};
}

template <class T>
Status DecodeFloat(const Value& json, T& out, std::string_view op) {
  switch (json.kind()) {
    case Value::Kind::kAbsent:
      out = 0;
      return {};
    case Value::Kind::kBool:
      out = *json.AsBool() ? 1 : 0;
      return {};
    case Value::Kind::kInt:
      out = static_cast<T>(*json.AsInt());
      return {};
    case Value::Kind::kDouble:
      out = static_cast<T>(*json.Get<double>());
      return {};
    case Value::Kind::kString:
    case Value::Kind::kNumber: {
      const std::string& s = json.IsString() ? *json.AsString() : json.Get<JsonNumber>()->text;
      // An empty string or literal reads as 0 before the grammar check.
      if (s.empty()) {
        out = 0;
        return {};
      }
      const std::string reader = sizeof(T) == 4 ? "ReadFloat32" : "ReadFloat64";
      if (!IsJsonNumber(s)) return Op(reader, "invalid number " + text::Quote(s));
      T v{};
      auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
      if (ec != std::errc() || ptr != s.data() + s.size()) {
        // Any from_chars failure after the grammar check is reported as out of range, for example
        // "1e39" for float.
        return Op(reader, "number out of range: " + s);
      }
      out = v;
      return {};
    }
    default:
      // The operation name passed in is used only here, for refusing lists, maps and other kinds.
      return Op(op, "not number or string");
  }
}

}  // namespace

Status FuzzyDecode(const Value& json, std::string& out) {
  switch (json.kind()) {
    case Value::Kind::kString:
      out = *json.AsString();
      return {};
    case Value::Kind::kNumber:
    case Value::Kind::kInt:
    case Value::Kind::kDouble:
      // Numeric kinds take their text form from Value::ToText.
      out = json.ToText();
      return {};
    case Value::Kind::kAbsent:
      out.clear();
      return {};
    case Value::Kind::kBool:
      out = *json.AsBool() ? "true" : "false";
      return {};
    default:
      return Op("fuzzyStringDecoder", "not number or string or bool");
  }
}

Status FuzzyDecode(const Value& json, bool& out) {
  switch (json.kind()) {
    case Value::Kind::kString: {
      // Lower-casing makes "TRUE" and "False" valid; "1", "yes" and other texts are refused.
      const std::string s = text::ToLower(*json.AsString());
      if (s == "true") {
        out = true;
      } else if (s == "false" || s.empty()) {
        out = false;
      } else {
        return Op("fuzzyBoolDecoder", "unsupported bool value: " + s);
      }
      return {};
    }
    case Value::Kind::kInt:
      out = *json.AsInt() != 0;
      return {};
    case Value::Kind::kNumber:
    case Value::Kind::kDouble: {
      const std::string s = json.ToText();
      std::int64_t n = 0;
      // The number's text must parse whole as an int64, so "1" and "0" work while "1.5" and "1e2"
      // fail.
      auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
      if (ec != std::errc() || ptr != s.data() + s.size()) {
        return Op("fuzzyBoolDecoder", "get value from json.number failed");
      }
      out = n != 0;
      return {};
    }
    case Value::Kind::kAbsent:
      out = false;
      return {};
    case Value::Kind::kBool:
      out = *json.AsBool();
      return {};
    default:
      return Op("fuzzyBoolDecoder", "not number or string or nil");
  }
}

Status FuzzyDecode(const Value& j, std::int8_t& o) { return DecodeInteger(j, o); }
Status FuzzyDecode(const Value& j, std::uint8_t& o) { return DecodeInteger(j, o); }
Status FuzzyDecode(const Value& j, std::int16_t& o) { return DecodeInteger(j, o); }
Status FuzzyDecode(const Value& j, std::uint16_t& o) { return DecodeInteger(j, o); }
Status FuzzyDecode(const Value& j, std::int32_t& o) { return DecodeInteger(j, o); }
Status FuzzyDecode(const Value& j, std::uint32_t& o) { return DecodeInteger(j, o); }
Status FuzzyDecode(const Value& j, std::int64_t& o) { return DecodeInteger(j, o); }
Status FuzzyDecode(const Value& j, std::uint64_t& o) { return DecodeInteger(j, o); }
Status FuzzyDecode(const Value& j, float& o) {
  return DecodeFloat(j, o, "nullableFuzzyFloat32Decoder");
}
Status FuzzyDecode(const Value& j, double& o) {
  return DecodeFloat(j, o, "nullableFuzzyFloat64Decoder");
}

}  // namespace corvish::runtime
