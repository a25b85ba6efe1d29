#include "signing/flatten.h"

#include "common/query_escape.h"
#include "runtime/json.h"

namespace corvish::signing {
namespace {

using runtime::Value;

// Through the JSON text and back: records become maps by JSON name without their unset
// fields, byte lists Base64 strings, and every number its exact JSON literal.
runtime::Map AsJsonObject(const Value& v) {
  Result<std::string> text = runtime::WriteJson(v);
  if (!text) return {};
  Result<Value> back = runtime::ParseJson(*text);
  if (!back || !back->IsMap()) return {};
  return std::move(*back->AsMap());
}

// A scalar after the JSON round trip: a string, a number literal or a boolean. Lists and
// maps (only reached inside a list of lists) get a plain bracketed form, [1 2 x] and
// map[k:v], and a null "<nil>".
std::string Plain(const Value& v) {
  if (const std::string* s = v.AsString()) return *s;
  if (const auto* n = v.Get<runtime::JsonNumber>()) return n->text;
  if (const runtime::List* list = v.AsList()) {
    std::string out = "[";
    for (size_t i = 0; i < list->size(); ++i) {
      if (i) out += ' ';
      out += Plain((*list)[i]);
    }
    return out + "]";
  }
  if (const runtime::Map* map = v.AsMap()) {
    std::string out = "map[";
    bool first = true;
    for (const auto& [k, member] : *map) {
      if (!first) out += ' ';
      first = false;
      out += k;
      out += ':';
      out += Plain(member);
    }
    return out + "]";
  }
  return v.ToText();  // true, false, <nil>
}

void handleMap(const Value& valueField, runtime::StringMap& result, const std::string& prefix);
void handleRepeatedParams(const Value& repeatedFieldValue, runtime::StringMap& result,
                          const std::string& prefix);

// Dispatch on the kind of one value.
void flatRepeatedList(const Value& dataValue, runtime::StringMap& result,
                      const std::string& prefix) {
  if (dataValue.IsAbsent()) return;
  if (dataValue.IsList()) return handleRepeatedParams(dataValue, result, prefix);
  if (dataValue.IsMap()) return handleMap(dataValue, result, prefix);
  result[prefix] = Plain(dataValue);
}

void handleRepeatedParams(const Value& repeatedFieldValue, runtime::StringMap& result,
                          const std::string& prefix) {
  const runtime::List* list = repeatedFieldValue.AsList();
  if (!list) return;
  for (size_t i = 0; i < list->size(); ++i) {
    const Value& element = (*list)[i];
    std::string name = prefix + "." + std::to_string(i + 1);
    // A null element has nothing to send; the others keep their positions.
    if (element.IsAbsent()) continue;
    if (element.IsMap()) {
      handleMap(element, result, name);
    } else {
      result[name] = Plain(element);  // a list inside a list stays one bracketed text
    }
  }
}

void handleMap(const Value& valueField, runtime::StringMap& result, const std::string& prefix) {
  const runtime::Map* map = valueField.AsMap();
  if (!map) return;
  // The members already passed through one JSON round trip, so a second changes nothing.
  for (const auto& [key, value] : *map)
    flatRepeatedList(value, result, prefix.empty() ? key : prefix + "." + key);
}

}  // namespace

runtime::StringMap Query(const Value& filter) {
  runtime::StringMap result;
  for (const auto& [name, value] : AsJsonObject(filter)) flatRepeatedList(value, result, name);
  return result;
}

std::string ToForm(const runtime::Map& filter) { return text::EncodeQuery(Query(Value(filter))); }

}  // namespace corvish::signing
