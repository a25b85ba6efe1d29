/*
 * Maps each supported member type, through a FieldTraits specialization, to its FieldKind, to a
 * Get that turns it into a Value, and to a Decode that fills it from parsed JSON. Lists and maps
 * reuse the traits of their element type, and records recurse into DecodeRecord. MemberAccess
 * wraps a member pointer and those traits behind the FieldAccess interface. Field() builds a table
 * row from it. PathScope extends the shared DecodeContext path while one key or index is being
 * decoded, so errors deep in a record name their place.
 */
#pragma once
// The templates behind model.h: how each member type reads into a Value and decodes from
// JSON. Included by model.h; not meant to be included on its own.
#include <concepts>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/fuzzy_decode.h"

namespace corvish::runtime {
namespace detail {

// Only the twelve types specialized below are scalars, and each maps to the FieldKind of the same
// name.
template <class T>
struct ScalarKind;
template <>
struct ScalarKind<std::string> {
  static constexpr FieldKind value = FieldKind::kString;
};
template <>
struct ScalarKind<bool> {
  static constexpr FieldKind value = FieldKind::kBool;
};
template <>
struct ScalarKind<std::int8_t> {
  static constexpr FieldKind value = FieldKind::kInt8;
};
template <>
struct ScalarKind<std::uint8_t> {
  static constexpr FieldKind value = FieldKind::kUint8;
};
template <>
struct ScalarKind<std::int16_t> {
  static constexpr FieldKind value = FieldKind::kInt16;
};
template <>
struct ScalarKind<std::uint16_t> {
  static constexpr FieldKind value = FieldKind::kUint16;
};
template <>
struct ScalarKind<std::int32_t> {
  static constexpr FieldKind value = FieldKind::kInt32;
};
template <>
struct ScalarKind<std::uint32_t> {
  static constexpr FieldKind value = FieldKind::kUint32;
};
template <>
struct ScalarKind<std::int64_t> {
  static constexpr FieldKind value = FieldKind::kInt64;
};
template <>
struct ScalarKind<std::uint64_t> {
  static constexpr FieldKind value = FieldKind::kUint64;
};
template <>
struct ScalarKind<float> {
  static constexpr FieldKind value = FieldKind::kFloat32;
};
template <>
struct ScalarKind<double> {
  static constexpr FieldKind value = FieldKind::kFloat64;
};

template <class T>
concept Scalar = requires {
  ScalarKind<T>::value;
};

// Appends ", error found at <path>" to a decoding error.
Error AtPath(const Error& err, const DecodeContext& ctx);
Error CannotDecode(const Value& json, std::string_view target, const DecodeContext& ctx);

// Extends ctx.path for the duration of one element.
class PathScope {
 public:
  // Worked example: on an empty path, key "Items" gives "Items" with no leading dot. Index "1"
  // then gives "Items[1]", and key "Count" gives "Items[1].Count".
  PathScope(DecodeContext& ctx, std::string_view part, bool index)
      : ctx_(ctx), len_(ctx.path.size()) {
    if (index) {
      ctx.path.append("[").append(part).append("]");
    } else {
      if (!ctx.path.empty()) ctx.path.push_back('.');
      ctx.path.append(part);
    }
  }
  // The destructor truncates the path back to its length on entry, so sibling elements do not pile
  // up. This holds only if scopes end in reverse order of creation, which block scoping ensures.
  ~PathScope() { ctx_.path.resize(len_); }

 private:
  DecodeContext& ctx_;
  std::size_t len_;
};

// The declaration is never defined, so only the specializations below are valid member types.
template <class T>
struct FieldTraits;  // unsupported member types fail to compile here

template <Scalar S>
struct FieldTraits<std::optional<S>> {
  static constexpr FieldKind kind = ScalarKind<S>::value;
  static constexpr FieldKind element = kind;
  static Value Get(const std::optional<S>& f) { return f ? Value(*f) : Value(); }
  static Status Decode(std::optional<S>& f, const Value& json, DecodeContext& ctx) {
    if (json.IsAbsent()) {
      f.reset();
      return {};
    }
    // The value is decoded into a temporary, so a failed decode leaves the member's old value
    // untouched.
    S tmp{};
    if (auto st = FuzzyDecode(json, tmp); !st) return Fail(AtPath(st.error(), ctx));
    f = std::move(tmp);
    return {};
  }
};

template <class M>
requires std::derived_from<M, Model>
struct FieldTraits<std::shared_ptr<M>> {
  static constexpr FieldKind kind = FieldKind::kModel;
  static constexpr FieldKind element = kind;
  static Value Get(const std::shared_ptr<M>& f) { return f ? Value(ModelRef(f)) : Value(); }
  static Status Decode(std::shared_ptr<M>& f, const Value& json, DecodeContext& ctx) {
    if (json.IsAbsent()) {
      f.reset();
      return {};
    }
    // An empty XML element stands for a record with nothing set.
    const bool empty_element = ctx.by_xml_name && json.AsString() && json.AsString()->empty();
    if (!json.IsMap() && !empty_element) return Fail(CannotDecode(json, "record", ctx));
    if (empty_element) {
      // An existing record is kept as it is, not replaced with an empty one.
      if (!f) f = std::make_shared<M>();
      return {};
    }
    // An existing record is decoded in place, so its fields that are absent from the JSON keep
    // their old values.
    if (!f) f = std::make_shared<M>();
    return DecodeRecord(*f, json, ctx);
  }
};

template <>
struct FieldTraits<Value> {
  static constexpr FieldKind kind = FieldKind::kDynamic;
  static constexpr FieldKind element = kind;
  static Value Get(const Value& f) { return f; }
  static Status Decode(Value& f, const Value& json, DecodeContext&) {
    f = json;
    return {};
  }
};

template <>
struct FieldTraits<StreamRef> {
  static constexpr FieldKind kind = FieldKind::kStream;
  static constexpr FieldKind element = kind;
  static Value Get(const StreamRef& f) { return f ? Value(f) : Value(); }
  // Decode ignores the JSON value and leaves the stream member unchanged.
  static Status Decode(StreamRef&, const Value&, DecodeContext&) { return {}; }  // not in JSON
};

template <class E>
struct FieldTraits<std::optional<std::vector<E>>> {
  static constexpr FieldKind kind = FieldKind::kList;
  static constexpr FieldKind element = FieldTraits<E>::kind;
  static Value Get(const std::optional<std::vector<E>>& f) {
    if (!f) return Value();
    List out;
    out.reserve(f->size());
    for (const auto& e : *f) out.push_back(FieldTraits<E>::Get(e));
    return Value(std::move(out));
  }
  static Status Decode(std::optional<std::vector<E>>& f, const Value& json, DecodeContext& ctx) {
    if (json.IsAbsent()) {
      f.reset();
      return {};
    }
    const List* list = json.AsList();
    // With XML names, a lone element that is not a list becomes a one-element list, so
    // {"Tags":"x"} gives {"x"}.
    List single;
    if (!list && ctx.by_xml_name) {  // one XML element where a list may hold several
      single.push_back(json);
      list = &single;
    }
    if (!list) return Fail(CannotDecode(json, "list", ctx));
    // Each element starts default-constructed. JSON elements that are absent reset it, as the
    // test's null entries show (nullptr and nullopt).
    std::vector<E> out(list->size());
    for (std::size_t i = 0; i < list->size(); ++i) {
      PathScope scope(ctx, std::to_string(i), true);
      if (auto st = FieldTraits<E>::Decode(out[i], (*list)[i], ctx); !st) return st;
    }
    // The member is assigned only after every element decodes, so a failure part way through
    // leaves it unchanged.
    f = std::move(out);
    return {};
  }
};

template <class E>
struct FieldTraits<std::optional<std::map<std::string, E>>> {
  static constexpr FieldKind kind = FieldKind::kMap;
  static constexpr FieldKind element = FieldTraits<E>::kind;
  static Value Get(const std::optional<std::map<std::string, E>>& f) {
    if (!f) return Value();
    Map out;
    for (const auto& [k, e] : *f) out.emplace(k, FieldTraits<E>::Get(e));
    return Value(std::move(out));
  }
  static Status Decode(std::optional<std::map<std::string, E>>& f, const Value& json,
                       DecodeContext& ctx) {
    if (json.IsAbsent()) {
      f.reset();
      return {};
    }
    const Map* map = json.AsMap();
    if (!map) return Fail(CannotDecode(json, "map", ctx));
    std::map<std::string, E> out;
    for (const auto& [k, v] : *map) {
      // Map keys are bracketed like indices, so a failure under key "a" of headers reads
      // "headers[a]".
      PathScope scope(ctx, k, true);
      // Indexing with out[k] default-constructs the entry before its element is decoded into it.
      if (auto st = FieldTraits<E>::Decode(out[k], v, ctx); !st) return st;
    }
    f = std::move(out);
    return {};
  }
};

template <class R, class M>
class MemberAccess final : public FieldAccess {
 public:
  // Get and Decode static_cast the record to R. The precondition is that the row is only used with
  // records of the type whose table holds it.
  explicit MemberAccess(M R::*member) : member_(member) {}
  Value Get(const Model& record) const override {
    return FieldTraits<M>::Get(static_cast<const R&>(record).*member_);
  }
  Status Decode(Model& record, const Value& json, DecodeContext& ctx) const override {
    return FieldTraits<M>::Decode(static_cast<R&>(record).*member_, json, ctx);
  }

 private:
  M R::*member_;
};

}  // namespace detail

// One table row for `member`, named `name`; chain .Json(), .Xml(), .OmitEmpty(), marks.
template <class R, class M>
FieldInfo Field(M R::*member, std::string name) {
  // The access object is held by shared_ptr, so the chained builder moves and table copies all
  // share one accessor.
  FieldInfo info;
  info.name = std::move(name);
  info.kind = detail::FieldTraits<M>::kind;
  info.element = detail::FieldTraits<M>::element;
  info.access = std::make_shared<detail::MemberAccess<R, M>>(member);
  return info;
}

}  // namespace corvish::runtime

// A table row for member `m` of the record type aliased `Self`.
#define CORVISH_F(m) ::corvish::runtime::Field(&Self::m, #m)

// Declares member `Name` of the given type and its chaining setter SetName(value).
#define CORVISH_FIELD(Name, ...) \
  __VA_ARGS__ Name{};            \
  template <class V>             \
  auto& Set##Name(V&& v) {       \
    Name = std::forward<V>(v);   \
    return *this;                \
  }
