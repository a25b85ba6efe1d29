/*
 * Implements the Value conversions and accessors that need more than one line. It also provides
 * the default text form, which hands lists, maps and records to the JSON writer.
 */
#include "runtime/value.h"

#include <fmt/format.h>

#include <charconv>

#include "runtime/json.h"
#include "runtime/model.h"

namespace corvish::runtime {

Value::Value(float f) {
  char buf[64];
  // to_chars gives the shortest text that reads back as the same float, e.g. "0.1" for 0.1f.
  // Parsing that text as a double gives 0.1 instead of 0.10000000149011612.
  auto res = std::to_chars(buf, buf + sizeof buf, f);
  double d = 0;
  std::from_chars(buf, res.ptr, d);
  v_ = d;
}

Value::Value(const StringMap& m) {
  Map out;
  for (const auto& [k, v] : m) out.emplace(k, Value(v));
  v_ = std::move(out);
}

std::optional<bool> Value::AsBool() const {
  if (auto* b = Get<bool>()) return *b;
  return std::nullopt;
}

std::optional<std::int64_t> Value::AsInt() const {
  if (auto* i = Get<std::int64_t>()) return *i;
  return std::nullopt;
}

const Model* Value::AsModel() const {
  auto* r = Get<ModelRef>();
  return r ? r->get() : nullptr;
}

Model* Value::AsModel() {
  auto* r = Get<ModelRef>();
  return r ? r->get() : nullptr;
}

const Value* Value::Find(std::string_view key) const {
  auto* m = AsMap();
  if (!m) return nullptr;
  // Map is keyed by std::string with the default comparator, so the key is copied into a string
  // for the lookup.
  auto it = m->find(std::string(key));
  return it == m->end() ? nullptr : &it->second;
}

std::string Value::ToText() const {
  switch (kind()) {
    case Kind::kAbsent:
      return "<nil>";
    case Kind::kBool:
      return *Get<bool>() ? "true" : "false";
    case Kind::kInt:
      return std::to_string(*Get<std::int64_t>());
    case Kind::kDouble:
      return fmt::format("{}", *Get<double>());
    case Kind::kNumber:
      return Get<JsonNumber>()->text;
    case Kind::kString:
      return *Get<std::string>();
    case Kind::kBytes:
      return Get<Bytes>()->data;
    case Kind::kStream:
      return "<stream>";
    case Kind::kModel:
      // A null record reference prints as absent; a live record falls through to JSON.
      if (!AsModel()) return "<nil>";
      [[fallthrough]];
    case Kind::kList:
    case Kind::kMap: {
      auto json = WriteJson(*this);
      return json ? *json : "<unprintable>";
    }
  }
  // Reached only for a kind outside the enum.
  return {};
}

const char* KindName(Value::Kind k) {
  // The names follow the order of Kind, so kModel maps to "record".
  static constexpr const char* kNames[] = {"absent", "bool", "int", "double", "number", "string",
                                           "bytes",  "list", "map", "record", "stream"};
  return kNames[static_cast<int>(k)];
}

}  // namespace corvish::runtime
