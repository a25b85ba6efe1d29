/*
 * Builds SDKError records from a decoded error map and renders their text. NewSDKError picks code,
 * message, data and statusCode out of the map, and TakeStatus accepts a status either as an
 * integer or as signed decimal text. Error() formats the fields once and caches the text, so later
 * field changes do not show in it.
 */
#include "runtime/sdk_error.h"

#include <fmt/format.h>

#include <charconv>

#include "runtime/json.h"
#include "runtime/utf8.h"

namespace corvish::runtime {
namespace {

// An optional sign and decimal digits, nothing else, within the int64 range.
std::optional<std::int64_t> ParseStatus(std::string_view s) {
  // A single leading plus is dropped, but "+-5" and a bare "+" are rejected. from_chars rejects
  // leading spaces and out-of-range digits, and the end check rejects trailing text such as "5x3".
  if (!s.empty() && s[0] == '+') {
    s.remove_prefix(1);
    if (s.empty() || s[0] == '-') return std::nullopt;
  }
  std::int64_t n = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return n;
}

void TakeStatus(const Value* v, SDKError& e) {
  if (!v) return;
  if (auto n = v->AsInt()) {
    e.StatusCode = *n;
  } else if (auto* s = v->AsString()) {
    if (auto n = ParseStatus(*s)) e.StatusCode = *n;
  }
}

}  // namespace

std::string SDKError::Error() const {
  if (!errMsg_) {
    // The fields come from a service's answer; the text ends up on one log line.
    auto shown = [](const std::optional<std::string>& field) {
      return CutForMessage(field.value_or(""), kMaxShownFieldBytes);
    };
    errMsg_ =
        fmt::format("SDKError:\n   StatusCode: {}\n   Code: {}\n   Message: {}\n   Data: {}\n",
                    StatusCode.value_or(0), shown(Code), shown(Message), shown(Data));
  }
  return *errMsg_;
}

corvish::Error NewSDKError(Map obj) {
  auto e = std::make_shared<SDKError>();
  auto find = [&](const char* key) -> Value* {
    auto it = obj.find(key);
    return it == obj.end() || it->second.IsAbsent() ? nullptr : &it->second;
  };
  if (const Value* code = find("code")) {
    if (auto n = code->AsInt()) {
      e->Code = std::to_string(*n);
    } else if (auto* s = code->AsString()) {
      e->Code = *s;
    }
  }
  if (Value* msg = find("message")) {
    // Moved, not copied: a service's message may run to megabytes.
    std::string* text = msg->Get<std::string>();
    e->Message = text ? std::move(*text) : msg->ToText();
  }
  // The statusCode inside a data map is read first, so a top-level statusCode, taken after it,
  // wins. If the data cannot be written as JSON, Data is still set but left empty.
  if (const Value* data = find("data")) {
    if (const Map* m = data->AsMap())
      TakeStatus(m->count("statusCode") ? &m->at("statusCode") : nullptr, *e);
    auto json = WriteJson(*data);
    e->Data = json ? *json : std::string();
  }
  TakeStatus(find("statusCode"), *e);
  return corvish::Error(std::shared_ptr<ErrorDetail>(std::move(e)));
}

}  // namespace corvish::runtime
