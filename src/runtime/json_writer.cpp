// The JSON writer. Written by hand because the exact text matters: it is hashed, signed and
// shown in error messages (escapes, key order, number forms).
#include <charconv>
#include <cmath>
#include <string>

#include "crypto/crypto.h"
#include "runtime/json.h"
#include "runtime/model.h"
#include "runtime/stream.h"
#include "runtime/utf8.h"

namespace corvish::runtime {
namespace {

void AppendQuoted(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          // Control characters, and <>& so the text is safe inside HTML.
          if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            out += "\\u00";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    Utf8Step step = DecodeUtf8(s, i);
    if (!step.ok) {
      out += "\\ufffd";
    } else if (step.cp == 0x2028 || step.cp == 0x2029) {
      out += step.cp == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, step.len));
    }
    i += step.len;
  }
  out.push_back('"');
}

// Formats a finite double in fixed notation for 0 and for magnitudes from 1e-6 up to but not
// including 1e21, and in scientific notation otherwise. Both use the shortest form that reads back
// as the same value.
Status AppendDouble(std::string& out, double d) {
  if (!std::isfinite(d)) return Fail("json: unsupported value: " + std::to_string(d));
  char buf[64];
  const double a = std::fabs(d);
  const bool sci = a != 0 && (a < 1e-6 || a >= 1e21);
  auto res = std::to_chars(buf, buf + sizeof buf, d,
                           sci ? std::chars_format::scientific : std::chars_format::fixed);
  std::string text(buf, res.ptr);
  // 1e-07 -> 1e-7
  const std::size_t n = text.size();
  // Only a '-' exponent with a leading zero in its last two digits is shortened: "1e-07" (n is 5)
  // drops the '0' at index 3, while "1e-100" and "1e+21" stay as they are.
  if (sci && n >= 4 && text[n - 4] == 'e' && text[n - 3] == '-' && text[n - 2] == '0') {
    text.erase(n - 2, 1);
  }
  out += text;
  return {};
}

class Writer {
 public:
  explicit Writer(int indent) : indent_(indent) {}

  // depth is the nesting level of the value being written, 0 for the root; containers check it
  // before writing anything.
  Status Write(const Value& v, int depth) {
    switch (v.kind()) {
      case Value::Kind::kAbsent:
        out_ += "null";
        return {};
      case Value::Kind::kBool:
        out_ += *v.Get<bool>() ? "true" : "false";
        return {};
      case Value::Kind::kInt:
        out_ += std::to_string(*v.Get<std::int64_t>());
        return {};
      case Value::Kind::kDouble:
        return AppendDouble(out_, *v.Get<double>());
      case Value::Kind::kNumber: {
        const std::string& t = v.Get<JsonNumber>()->text;
        if (t.empty()) {
          out_ += "0";
          return {};
        }
        if (!IsJsonNumber(t)) return Fail("json: invalid number literal " + QuoteJson(t));
        out_ += t;
        return {};
      }
      case Value::Kind::kString:
        AppendQuoted(out_, *v.AsString());
        return {};
      case Value::Kind::kBytes:
        AppendQuoted(out_, crypto::Base64Encode(v.Get<Bytes>()->data));
        return {};
      case Value::Kind::kStream:
        // A stream value is written as an empty object, whatever it holds.
        out_ += "{}";
        return {};
      case Value::Kind::kList:
        return WriteList(*v.AsList(), depth);
      case Value::Kind::kMap:
        return WriteMap(*v.AsMap(), depth);
      case Value::Kind::kModel:
        if (const Model* m = v.AsModel()) return WriteRecord(*m, depth);
        // A model value holding no model writes null.
        out_ += "null";
        return {};
    }
    return {};
  }

  // Moves the text out, so each Writer yields its result once.
  std::string Take() { return std::move(out_); }

 private:
  Status Deeper(int depth) {
    if (depth >= kMaxJsonDepth) {
      return Fail("json: nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    }
    return {};
  }
  // Compact mode writes no whitespace; indented mode starts each line with indent_ spaces per
  // level.
  void Newline(int depth) {
    if (indent_ == 0) return;
    out_.push_back('\n');
    out_.append(static_cast<std::size_t>(indent_ * depth), ' ');
  }
  void Key(std::string_view k) {
    AppendQuoted(out_, k);
    out_ += indent_ ? ": " : ":";
  }

  Status WriteList(const List& list, int depth) {
    if (auto st = Deeper(depth); !st) return st;
    out_.push_back('[');
    for (std::size_t i = 0; i < list.size(); ++i) {
      // The comma goes before the line break, so indented lines end with their commas.
      if (i) out_.push_back(',');
      Newline(depth + 1);
      if (auto st = Write(list[i], depth + 1); !st) return st;
    }
    // An empty list gets no line break and stays "[]".
    if (!list.empty()) Newline(depth);
    out_.push_back(']');
    return {};
  }

  Status WriteMap(const Map& map, int depth) {
    if (auto st = Deeper(depth); !st) return st;
    out_.push_back('{');
    bool first = true;
    for (const auto& [k, v] : map) {
      if (!first) out_.push_back(',');
      first = false;
      Newline(depth + 1);
      Key(k);
      if (auto st = Write(v, depth + 1); !st) return st;
    }
    if (!map.empty()) Newline(depth);
    out_.push_back('}');
    return {};
  }

  Status WriteRecord(const Model& m, int depth) {
    if (auto st = Deeper(depth); !st) return st;
    out_.push_back('{');
    bool first = true;
    // Fields come in the order the model's field table lists them.
    for (const FieldInfo& f : m.Fields().fields) {
      Value v = f.access->Get(m);
      // For omit_empty fields only absent values are dropped; "", 0 and false are still written.
      if (f.omit_empty && v.IsAbsent()) continue;
      if (!first) out_.push_back(',');
      first = false;
      Newline(depth + 1);
      Key(f.JsonKey());
      if (auto st = Write(v, depth + 1); !st) return st;
    }
    // Tested through `first` rather than the field count, since every field may have been skipped,
    // leaving "{}".
    if (!first) Newline(depth);
    out_.push_back('}');
    return {};
  }

  int indent_;
  std::string out_;
};

Result<std::string> WriteWith(const Value& v, int indent) {
  Writer w(indent);
  // On any failure the partly written text is discarded.
  if (auto st = w.Write(v, 0); !st) return Fail(st.error());
  return w.Take();
}

}  // namespace

Result<std::string> WriteJson(const Value& v) { return WriteWith(v, 0); }
Result<std::string> WriteJsonIndented(const Value& v) { return WriteWith(v, 3); }

std::string QuoteJson(std::string_view s) {
  std::string out;
  AppendQuoted(out, s);
  return out;
}

// Walks the grammar once: an optional '-', then a lone 0 or digits not starting with 0, then an
// optional fraction with at least one digit, then an optional exponent with an optional sign and
// at least one digit, and nothing after.
bool IsJsonNumber(std::string_view s) {
  std::size_t i = 0;
  auto digit = [&](std::size_t k) { return k < s.size() && s[k] >= '0' && s[k] <= '9'; };
  if (i < s.size() && s[i] == '-') ++i;
  if (!digit(i)) return false;
  // digit(i) has just confirmed that i is in range. For "01" the 0 is taken alone, the 1 is left
  // over, and the final test fails.
  if (s[i] == '0') {
    ++i;
  } else {
    while (digit(i)) ++i;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!digit(i)) return false;
    while (digit(i)) ++i;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digit(i)) return false;
    while (digit(i)) ++i;
  }
  return i == s.size();
}

}  // namespace corvish::runtime
