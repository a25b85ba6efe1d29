/*
 * Moves data between records (Model), dynamic Values and string maps. StructToMap walks a record's
 * field table, turning nested records into maps and dropping unset fields and null list elements.
 * ToMap merges several arguments into one map through StructToMap and a JSON reader. Convert
 * round-trips a value through JSON text into a record or a map. The detail MergeOne overloads are
 * the steps that the Merge template chains, stopping at the first one that returns false.
 */
#include "runtime/convert.h"

#include <charconv>

#include "runtime/json.h"

namespace corvish::runtime {
namespace {

// The general JSON reader of byte and string arguments reads numbers as floating numbers.
void NumbersToDouble(Value& v) {
  // Each JsonNumber is replaced by a double, so {"a":1} merges as 1.0. Text from_chars cannot read
  // leaves 0.
  if (auto* n = v.Get<JsonNumber>()) {
    double d = 0;  // from_chars, unlike strtod, ignores the locale
    std::from_chars(n->text.data(), n->text.data() + n->text.size(), d);
    v = Value(d);
  } else if (auto* l = v.AsList()) {
    for (auto& e : *l) NumbersToDouble(e);
  } else if (auto* m = v.AsMap()) {
    for (auto& [k, e] : *m) NumbersToDouble(e);
  }
}

void CopyPresent(Map& out, const Map& in) {
  for (const auto& [k, v] : in) {
    // Later maps overwrite earlier keys, but absent values never replace or remove an entry.
    if (!v.IsAbsent()) out[k] = v;
  }
}

void MergeJsonObject(Map& out, std::string_view text) {
  auto v = ParseJson(text);
  // Unparsable text or a non-object such as "[1]" adds nothing and is not an error.
  if (!v || !v->IsMap()) return;
  NumbersToDouble(*v);
  CopyPresent(out, *v->AsMap());
}

Value StructValue(const Value& v);

Value ListValue(const List& list) {
  List out;
  for (const Value& e : list) {
    // Null elements are dropped, so {nullptr, nullptr} becomes an empty list.
    if (e.IsAbsent() || IsNil(e)) continue;
    out.push_back(StructValue(e));
  }
  return out;
}

// Elements of lists: records become maps, everything else stays.
Value StructValue(const Value& v) {
  // Only direct elements are converted; a list nested in a list keeps its records as they are.
  if (const Model* m = v.AsModel()) return StructToMap(*m);
  return v;
}

}  // namespace

Map StructToMap(const Model& record) {
  Map out;
  for (const FieldInfo& f : record.Fields().fields) {
    // Stream fields never appear in the map.
    if (f.kind == FieldKind::kStream) continue;
    Value v = f.access->Get(record);
    if (v.IsAbsent() || IsNil(v)) continue;
    if (f.kind == FieldKind::kModel) {
      out[f.JsonKey()] = StructToMap(*v.AsModel());
    } else if (f.kind == FieldKind::kList) {
      Value list = ListValue(*v.AsList());
      // A list emptied by dropping nulls is left out entirely, not written as [].
      if (list.AsList()->empty()) continue;
      out[f.JsonKey()] = std::move(list);
    } else {
      // Maps and dynamic values are copied unchanged, records inside them included.
      out[f.JsonKey()] = std::move(v);
    }
  }
  return out;
}

std::optional<Map> ToMap(std::span<const Value> args) {
  Map out;
  // Tells no usable argument (unset) apart from arguments that added nothing: an empty record
  // gives an empty map.
  bool present = false;
  for (const Value& a : args) {
    if (a.IsAbsent() || IsNil(a)) continue;
    present = true;
    if (const Map* m = a.AsMap()) {
      CopyPresent(out, *m);
    } else if (const Bytes* b = a.Get<Bytes>()) {
      MergeJsonObject(out, b->data);
    } else if (const std::string* s = a.AsString()) {
      MergeJsonObject(out, *s);
    } else if (const Model* rec = a.AsModel()) {
      // A record counts as present even when all its fields are unset.
      CopyPresent(out, StructToMap(*rec));
    }
  }
  if (!present) return std::nullopt;
  return out;
}

Status Convert(const Value& in, Model& out) {
  auto text = WriteJson(in);
  // The JSON round trip makes numbers JsonNumber and records their JSON-named maps, so a record
  // converts into another record by field name.
  auto json = ParseJson(text ? *text : std::string());
  if (!json) return Fail(json.error());
  DecodeContext ctx;
  return DecodeRecord(out, *json, ctx);
}

Status Convert(const Value& in, Map& out) {
  auto text = WriteJson(in);
  auto json = ParseJson(text ? *text : std::string());
  if (!json) return Fail(json.error());
  // A null input adds nothing and succeeds.
  if (json->IsAbsent()) return {};
  Map* m = json->AsMap();
  if (!m) return Fail(std::string("cannot decode ") + KindName(json->kind()) + " into map");
  // Keys already in out are overwritten, and the others stay.
  for (auto& [k, v] : *m) out[k] = std::move(v);
  return {};
}

bool IsNil(const Value& v) {
  const ModelRef* r = v.AsModelRef();
  // Only a null record reference is nil; an absent value holds no reference.
  return r && !*r;
}

namespace detail {

bool MergeOne(StringMap& out, const StringMap& m) {
  for (const auto& [k, v] : m) {
    // Unset entries are skipped, but empty strings are kept.
    if (v) out[k] = v;
  }
  return true;
}

bool MergeOne(StringMap& out, const std::optional<StringMap>& m) {
  MergeOver(out, m);
  return true;
}

bool MergeOne(StringMap& out, const Value& v) {
  auto text = WriteJson(v);
  if (!text) return false;
  auto json = ParseJson(*text);
  if (!json) return false;
  if (json->IsAbsent()) return true;  // null contributes nothing
  const Map* m = json->AsMap();
  if (!m) return false;
  // Entries are collected first, so an argument with a non-string value fails without changing
  // out.
  StringMap taken;
  for (const auto& [k, e] : *m) {
    if (e.IsAbsent()) continue;  // null decodes to "" and is skipped as empty
    const std::string* s = e.AsString();
    // A number or other non-string stops the whole merge: a record with an integer field ends it
    // there.
    if (!s) return false;
    if (!s->empty()) taken[k] = *s;
  }
  for (auto& [k, s] : taken) out[k] = std::move(s);
  return true;
}

}  // namespace detail

void MergeOver(StringMap& into, const std::optional<StringMap>& from) {
  // An unset optional adds nothing.
  if (from) detail::MergeOne(into, *from);
}

void MergeOver(StringMap& into, const std::optional<std::map<std::string, std::string>>& from) {
  if (!from) return;
  // Every entry of a plain map is set, empty strings included.
  for (const auto& [name, value] : *from) into[name] = value;
}

}  // namespace corvish::runtime
