/*
 * Implements the non-template half of the model runtime. DecodeRecord walks a record's field table
 * in declaration order and hands each matching JSON entry to that field's accessor. PathScope
 * tracks where decoding is, and AtPath and CannotDecode add that place to error messages.
 */
#include "runtime/model.h"

#include "runtime/json.h"

namespace corvish::runtime {

// This relies on the enum listing kString through kFloat64 first, so a kind inserted before
// kFloat64 would count as scalar.
bool IsScalarKind(FieldKind k) { return k <= FieldKind::kFloat64; }

const std::string* FieldInfo::Mark(std::string_view mark) const {
  for (const auto& [name, text] : marks) {
    if (name == mark) return &text;
  }
  return nullptr;
}

std::string Model::String() const {
  auto text = WriteJsonIndented(Value(Borrow(*this)));
  return text ? *text : std::string();
}

// JSON keys match exactly, so "instanceid" does not fill InstanceId. Keys with no field are
// ignored, and fields with no key keep their current values. Decoding stops at the first failing
// field, and fields decoded before it stay set.
Status DecodeRecord(Model& record, const Value& json, DecodeContext& ctx) {
  if (json.IsAbsent()) return {};
  const Map* map = json.AsMap();
  if (!map) return Fail(detail::CannotDecode(json, "record " + record.Fields().type_name, ctx));
  for (const FieldInfo& f : record.Fields().fields) {
    const std::string key = ctx.by_xml_name ? f.XmlKey() : f.JsonKey();
    auto it = map->find(key);
    if (it == map->end()) continue;
    detail::PathScope scope(ctx, key, false);
    if (auto st = f.access->Decode(record, it->second, ctx); !st) return st;
  }
  return {};
}

namespace detail {

Error AtPath(const Error& err, const DecodeContext& ctx) {
  if (ctx.path.empty()) return err;
  return Error(err.Text() + ", error found at " + ctx.path);
}

Error CannotDecode(const Value& json, std::string_view target, const DecodeContext& ctx) {
  return AtPath(
      Error(std::string("cannot decode ") + KindName(json.kind()) + " into " + std::string(target)),
      ctx);
}

}  // namespace detail
}  // namespace corvish::runtime
