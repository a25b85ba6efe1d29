/*
 * Parses a credential service answer into a JSON object and reads its members. Names match exactly
 * first and then without regard to ASCII case. ParseAnswer limits nesting through a parser
 * callback. The typed accessors build on FindMember and read an absent or null member as empty.
 */
#include "credentials/answer_json.h"

#include <fmt/format.h>

#include "common/text.h"

namespace corvish::credentials {

namespace {

// Answers are flat; a deep one would only cost memory for every level.
constexpr int kMaxAnswerDepth = 64;
// Thrown from the parser callback to abort at once; caught below and turned into an error.
struct TooDeep {};

}  // namespace

Result<nlohmann::json> ParseAnswer(std::string_view body) {
  try {
    auto j =
        nlohmann::json::parse(body, [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
          // The callback sees the depth as the parser descends, so the parse stops before a deep
          // value is built.
          if (depth > kMaxAnswerDepth) throw TooDeep{};
          return true;
        });
    // A body that is just null counts as an empty object.
    if (j.is_null()) return nlohmann::json::object();
    if (!j.is_object())
      return Fail(fmt::format("the answer is a JSON {}, not an object", j.type_name()));
    return j;
  } catch (const nlohmann::json::parse_error& e) {
    // e.what() quotes the bytes read last; report only where it failed.
    return Fail(fmt::format("invalid JSON at byte {}", e.byte));
  } catch (const TooDeep&) {
    return Fail(fmt::format("JSON nested deeper than {} levels", kMaxAnswerDepth));
  }
}

const nlohmann::json* FindMember(const nlohmann::json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  if (auto it = object.find(name); it != object.end()) return &*it;
  // The fallback scan runs in the object's iteration order, and the first key that equals the name
  // ignoring ASCII case wins.
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (text::EqualsIgnoreCase(it.key(), name)) return &it.value();
  }
  return nullptr;
}

Result<std::string> StringMember(const nlohmann::json& object, std::string_view name) {
  const auto* m = FindMember(object, name);
  if (m == nullptr || m->is_null()) return std::string();
  if (!m->is_string()) {
    return Fail(fmt::format("member {} is a JSON {}, not a string", name, m->type_name()));
  }
  return m->get<std::string>();
}

Result<const nlohmann::json*> ObjectMember(const nlohmann::json& object, std::string_view name) {
  const auto* m = FindMember(object, name);
  if (m == nullptr || m->is_null()) return nullptr;
  if (!m->is_object()) {
    return Fail(fmt::format("member {} is a JSON {}, not an object", name, m->type_name()));
  }
  return m;
}

}  // namespace corvish::credentials
