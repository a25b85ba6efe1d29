/*
 * Reads response streams into text, bytes or JSON, and turns request body values into streams,
 * JSON text or form text. ReadAsString does the reading for the other two readers. It closes the
 * stream only after a complete read, so a failed read leaves the stream open. ToReader and
 * ToJSONString accept the same value kinds, string, bytes and stream, while ToFormString
 * query-escapes a map for a form body.
 */
#include "runtime/body.h"

#include "common/query_escape.h"
#include "runtime/json.h"
#include "runtime/sdk_error.h"
#include "runtime/utf8.h"

namespace corvish::runtime {

Result<std::string> ReadAsString(const StreamRef& body) {
  if (!body) return std::string();
  auto text = ReadAll(*body);
  // Returning before Close leaves a failed stream open. The result of Close is ignored.
  if (!text) return Fail(text.error());
  (void)body->Close();
  return text;
}

Result<Bytes> ReadAsBytes(const StreamRef& body) {
  auto text = ReadAsString(body);
  if (!text) return Fail(text.error());
  return Bytes{std::move(*text)};
}

Result<Value> ReadAsJSON(const StreamRef& body) {
  auto text = ReadAsString(body);
  if (!text) return Fail(text.error());
  // Empty content is an absent value rather than a parse error.
  if (text->empty()) return Value();
  return ParseJson(*text);
}

Result<StreamRef> ToReader(const Value& v) {
  if (v.IsAbsent()) return StreamRef(MakeStringStream(""));
  if (const std::string* s = v.AsString()) return StreamRef(MakeStringStream(*s));
  if (const Bytes* b = v.Get<Bytes>()) return StreamRef(MakeStringStream(b->data));
  // A null stream reference is not taken as a body and falls through to the error.
  if (const StreamRef* s = v.AsStream(); s && *s) return *s;
  return Fail("Invalid Body. Please set a valid Body.");
}

std::optional<std::string> ToJSONString(const Value& v) {
  if (const std::string* s = v.AsString()) return *s;
  if (const Bytes* b = v.Get<Bytes>()) return b->data;
  if (const StreamRef* s = v.AsStream()) {
    // A null stream gives empty text, but a stream that fails mid-read gives unset.
    if (!*s) return std::string();
    auto text = ReadAll(**s);
    if (!text) return std::nullopt;
    return *text;
  }
  // Absent values, maps, lists and records are encoded here. A value WriteJson refuses, such as
  // NaN, gives unset.
  auto json = WriteJson(v);
  if (!json) return std::nullopt;
  return *json;
}

namespace {
Error NotAMap(const Value& v) {
  return Error(CutForMessage(v.ToText(), kMaxShownFieldBytes) + " is not a string-keyed map");
}
}  // namespace

Result<Map> AssertAsMap(const Value& v) {
  if (const Map* m = v.AsMap()) return *m;
  return Fail(NotAMap(v));
}

Result<Map> AssertAsMap(Value&& v) {
  // The entries are moved out, leaving v's map moved-from.
  if (Map* m = v.AsMap()) return std::move(*m);
  return Fail(NotAMap(v));
}

std::string ToFormString(const std::optional<Map>& m) {
  std::string out;
  if (!m) return out;
  for (const auto& [k, v] : *m) {  // std::map iterates in byte order of the keys
    // '&' goes before every entry but the first: {b:2, a:"x y&z"} becomes "a=x+y%26z&b=2".
    if (!out.empty()) out.push_back('&');
    out += text::QueryEscape(k);
    out.push_back('=');
    out += text::QueryEscape(v.ToText());
  }
  return out;
}

}  // namespace corvish::runtime
