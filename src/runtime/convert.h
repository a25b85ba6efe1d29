#pragma once
// Moving data between records, dynamic values and header/query maps.
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#include "common/error.h"
#include "runtime/model.h"
#include "runtime/value.h"

namespace corvish::runtime {

// The record's set fields under their JSON names: nested records as maps, lists without null
// elements (left out when that empties them), maps and dynamic values unchanged.
Map StructToMap(const Model& record);

// Merges maps, records and JSON texts (bytes or strings holding an object) into one map,
// later arguments winning; absent values and null references are skipped. Unset when no
// argument was merged in (none given, or all absent/null).
std::optional<Map> ToMap(std::span<const Value> args);
template <class... A>
std::optional<Map> ToMap(const A&... args) {
  const Value vals[] = {Value(), Value(args)...};
  return ToMap(std::span<const Value>(vals + 1, sizeof...(A)));
}

// Fills `out` from `in` through JSON text with the tolerant decoders: "12" fills an integer,
// 404 a string. JSON names match case-sensitively; unknown keys are ignored. Fields decoded
// before an error keep their values.
Status Convert(const Value& in, Model& out);
// Into a map: the JSON object's entries are added (numbers as JsonNumber).
Status Convert(const Value& in, Map& out);

// True for a null record reference only (an absent value is not nil).
bool IsNil(const Value& v);

namespace detail {
// Merge steps; false when the argument stops the merge.
bool MergeOne(StringMap& out, const StringMap& m);
bool MergeOne(StringMap& out, const std::optional<StringMap>& m);
bool MergeOne(StringMap& out, const Value& v);
}  // namespace detail

// Merge's step for one map, in place: the set entries of `from` replace those of `into`;
// the other entries of `into` stay, unset ones too.
void MergeOver(StringMap& into, const std::optional<StringMap>& from);
void MergeOver(StringMap& into, const std::optional<std::map<std::string, std::string>>& from);

// Combines header or query maps into one map of optional strings, later arguments winning.
// A StringMap contributes its set entries (empty strings too); anything else goes through
// JSON and must be an object of strings (non-empty ones are taken), otherwise merging stops
// there and the map built so far is the result.
template <class... A>
StringMap Merge(const A&... args) {
  StringMap out;
  [[maybe_unused]] auto step = [&](const auto& a) {
    using T = std::decay_t<decltype(a)>;
    if constexpr (std::is_same_v<T, StringMap> || std::is_same_v<T, std::optional<StringMap>> ||
                  std::is_same_v<T, Value>) {
      return detail::MergeOne(out, a);
    } else {
      return detail::MergeOne(out, Value(a));
    }
  };
  (void)(step(args) && ...);
  return out;
}

}  // namespace corvish::runtime
