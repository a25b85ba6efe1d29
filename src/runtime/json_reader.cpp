// Reads JSON through nlohmann's SAX interface straight into Value, so number literals keep
// their digits and nesting depth can be bounded before anything recursive sees it.
#include <cstddef>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/json.h"
#include "runtime/utf8.h"

namespace corvish::runtime {
namespace {

using nlohmann::json;

// The parser's input: a pointer into the text that also tells the builder how far the
// parser has read, since integers reach the SAX interface as numbers without their text.
struct TrackingIterator {
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  const char* at;
  const char** read_to;

  reference operator*() const { return *at; }
  TrackingIterator& operator++() {
    *read_to = ++at;
    return *this;
  }
  TrackingIterator operator++(int) {
    TrackingIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const TrackingIterator& o) const { return at == o.at; }
};

class ValueBuilder {
 public:
  ValueBuilder(std::string_view text, const char* const* read_to)
      : text_(text), read_to_(read_to) {}

  Value root;
  std::string error;

  bool null() { return Put(Value()); }
  bool boolean(bool b) { return Put(Value(b)); }
  // An integer literal's digits are exactly those of its value, except for "-0".
  bool number_integer(json::number_integer_t n) {
    return Put(JsonNumber{n == 0 && NegativeZero() ? "-0" : std::to_string(n)});
  }
  bool number_unsigned(json::number_unsigned_t n) { return Put(JsonNumber{std::to_string(n)}); }
  bool number_float(json::number_float_t, const std::string& literal) {
    return Put(JsonNumber{literal});
  }
  bool string(std::string& s) { return Put(Value(std::move(s))); }
  bool binary(json::binary_t&) { return Put(Value()); }
  bool start_object(std::size_t) { return Open(Map{}); }
  bool key(std::string& k) {
    key_ = std::move(k);
    return true;
  }
  bool end_object() { return Close(); }
  bool start_array(std::size_t) { return Open(List{}); }
  bool end_array() { return Close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    std::string what = ex.what();
    // Drop the library's "[json.exception.parse_error.101] " tag.
    if (auto pos = what.find("] "); !what.empty() && what[0] == '[' && pos != std::string::npos) {
      what.erase(0, pos + 2);
    }
    error = what;
    return false;
  }

 private:
  Value* Put(Value v) {
    if (stack_.empty()) {
      root = std::move(v);
      return &root;
    }
    Value* top = stack_.back();
    if (auto* list = top->AsList()) {
      list->push_back(std::move(v));
      return &list->back();
    }
    auto& slot = (*top->AsMap())[key_];
    slot = std::move(v);
    return &slot;
  }
  bool Open(Value container) {
    if (static_cast<int>(stack_.size()) >= kMaxJsonDepth) {
      error = "nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels";
      return false;
    }
    stack_.push_back(Put(std::move(container)));
    return true;
  }
  bool Close() {
    stack_.pop_back();
    return true;
  }

  // Whether the zero just read was written "-0". The parser has read the literal and at
  // most one character after it (not a digit, or it would belong to the literal).
  bool NegativeZero() const {
    std::size_t end = static_cast<std::size_t>(*read_to_ - text_.data());
    if (end > 0 && !IsDigit(text_[end - 1])) --end;
    return end >= 2 && text_[end - 1] == '0' && text_[end - 2] == '-';
  }
  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

  std::string_view text_;
  const char* const* read_to_;
  std::vector<Value*> stack_;
  std::string key_;
};

}  // namespace

Result<Value> ParseJson(std::string_view text) {
  // Bodies with broken UTF-8 are still read: each bad byte becomes U+FFFD.
  std::string repaired;
  bool broken = false;
  for (std::size_t i = 0; i < text.size();) {
    Utf8Step step = DecodeUtf8(text, i);
    if (!step.ok && !broken) {
      broken = true;
      repaired.assign(text.substr(0, i));
    }
    if (broken)
      repaired.append(step.ok ? text.substr(i, step.len) : std::string_view("\xEF\xBF\xBD"));
    i += step.len;
  }
  if (broken) text = repaired;
  const char* read_to = text.data();
  ValueBuilder builder(text, &read_to);
  bool ok = json::sax_parse(TrackingIterator{text.data(), &read_to},
                            TrackingIterator{text.data() + text.size(), &read_to}, &builder,
                            json::input_format_t::json, /*strict=*/false);
  if (!ok) {
    return Fail(builder.error.empty() ? "invalid JSON" : builder.error);
  }
  return std::move(builder.root);
}

}  // namespace corvish::runtime
