#pragma once
// The dynamic value of the API stack: a JSON-like variant that also carries byte lists,
// references to model records and byte streams. Maps are sorted by key (byte order), and
// numbers read from JSON keep their literal digits (JsonNumber) end to end.
#include <climits>
#include <concepts>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "runtime/stream.h"

namespace corvish::runtime {

class Value;
class Model;  // model.h: a typed record with a field table

using List = std::vector<Value>;
using Map = std::map<std::string, Value>;  // sorted string-keyed map of dynamic values
using StringMap = std::map<std::string, std::optional<std::string>>;  // header/query maps

// A number exactly as written in JSON text ("1.50", "12345678901234567890123").
struct JsonNumber {
  std::string text;
  bool operator==(const JsonNumber&) const = default;
};

// A byte list (raw bytes; JSON writes it as standard Base64).
struct Bytes {
  std::string data;
  bool operator==(const Bytes&) const = default;
};

using ModelRef = std::shared_ptr<Model>;  // null = a null reference
using StreamRef = std::shared_ptr<ByteStream>;

class Value {
 public:
  enum class Kind {
    kAbsent,
    kBool,
    kInt,
    kDouble,
    kNumber,
    kString,
    kBytes,
    kList,
    kMap,
    kModel,
    kStream
  };
  using Variant = std::variant<std::monostate, bool, std::int64_t, double, JsonNumber, std::string,
                               Bytes, List, Map, ModelRef, StreamRef>;

  Value() = default;  // absent (JSON null)
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  template <std::integral I>
  requires(!std::same_as<I, bool>) Value(I i) {
    // Above the int64 range an unsigned value keeps its digits as a JSON number.
    if constexpr (std::is_unsigned_v<I> && sizeof(I) >= sizeof(std::int64_t)) {
      if (i > static_cast<I>(INT64_MAX)) {
        v_ = JsonNumber{std::to_string(i)};
        return;
      }
    }
    v_ = static_cast<std::int64_t>(i);
  }
  Value(double d) : v_(d) {}
  Value(float f);  // through its shortest decimal text, so 0.1f stays 0.1
  Value(JsonNumber n) : v_(std::move(n)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(Bytes b) : v_(std::move(b)) {}
  Value(List l) : v_(std::move(l)) {}
  Value(Map m) : v_(std::move(m)) {}
  template <class S>
  requires std::derived_from<S, ByteStream> Value(std::shared_ptr<S> s)
      : v_(StreamRef(std::move(s))) {}
  Value(const StringMap& m);  // unset entries become absent values
  // A reference to a record (shared, not copied); a null pointer is a null reference.
  template <class M>
  requires std::derived_from<M, Model> Value(std::shared_ptr<M> m) : v_(ModelRef(std::move(m))) {}
  // A record by value: held through a fresh shared copy.
  template <class M>
  requires std::derived_from<M, Model> Value(const M& m) : v_(ModelRef(std::make_shared<M>(m))) {}
  // Optional scalars: unset becomes absent.
  template <class T>
  Value(const std::optional<T>& o) {
    if (o) *this = Value(*o);
  }

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool IsAbsent() const { return kind() == Kind::kAbsent; }
  bool IsBool() const { return kind() == Kind::kBool; }
  bool IsInt() const { return kind() == Kind::kInt; }
  bool IsDouble() const { return kind() == Kind::kDouble; }
  bool IsNumber() const { return kind() == Kind::kNumber; }  // JsonNumber
  bool IsString() const { return kind() == Kind::kString; }
  bool IsBytes() const { return kind() == Kind::kBytes; }
  bool IsList() const { return kind() == Kind::kList; }
  bool IsMap() const { return kind() == Kind::kMap; }
  bool IsModel() const { return kind() == Kind::kModel; }  // also a null reference
  bool IsStream() const { return kind() == Kind::kStream; }

  // Typed access: a pointer to the held alternative, or null when it holds another kind.
  template <class T>
  const T* Get() const {
    return std::get_if<T>(&v_);
  }
  template <class T>
  T* Get() {
    return std::get_if<T>(&v_);
  }
  const std::string* AsString() const { return Get<std::string>(); }
  const Map* AsMap() const { return Get<Map>(); }
  const List* AsList() const { return Get<List>(); }
  Map* AsMap() { return Get<Map>(); }
  List* AsList() { return Get<List>(); }
  std::optional<bool> AsBool() const;
  std::optional<std::int64_t> AsInt() const;  // only an int (not a JsonNumber)
  const Model* AsModel() const;               // null unless a non-null record reference
  Model* AsModel();
  const ModelRef* AsModelRef() const { return Get<ModelRef>(); }
  const StreamRef* AsStream() const { return Get<StreamRef>(); }

  // Map lookup: the entry, or null when this is not a map or has no such key.
  const Value* Find(std::string_view key) const;

  // The default text form: a string as is, integers in decimal, true/false, a JsonNumber's
  // literal, "<nil>" for absent; lists, maps and records as compact JSON.
  std::string ToText() const;

  const Variant& variant() const { return v_; }
  Variant& variant() { return v_; }

  // Deep equality; records and streams compare by identity.
  friend bool operator==(const Value& a, const Value& b) { return a.v_ == b.v_; }

 private:
  Variant v_;
};

const char* KindName(Value::Kind k);  // "string", "map", ... for messages

}  // namespace corvish::runtime
