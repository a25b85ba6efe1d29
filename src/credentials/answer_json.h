#pragma once
// Reading the JSON answers of the credential services: member names match exactly or,
// failing that, without regard to case; other members are ignored.
#include <array>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace corvish::credentials {

// The body as a JSON object; `null` reads as an empty object. The error texts never
// quote the body, which may hold secrets.
Result<nlohmann::json> ParseAnswer(std::string_view body);

// The member, or null when absent.
const nlohmann::json* FindMember(const nlohmann::json& object, std::string_view name);

// A string member; absent or null reads as "". Other kinds are an error.
Result<std::string> StringMember(const nlohmann::json& object, std::string_view name);

// An object member; absent or null reads as nullptr. Other kinds are an error.
Result<const nlohmann::json*> ObjectMember(const nlohmann::json& object, std::string_view name);

// The string members `names` of a service answer, read from its object member `envelope`
// or, when `envelope` is empty, from the answer itself. Fails with why the answer cannot
// be read; nullopt when the envelope is absent or null.
template <size_t N>
Result<std::optional<std::array<std::string, N>>> ReadAnswer(std::string_view body,
                                                             std::string_view envelope,
                                                             const std::string_view (&names)[N]) {
  auto answer = ParseAnswer(body);
  if (!answer) return Fail(answer.error());
  const nlohmann::json* object = &*answer;
  if (!envelope.empty()) {
    auto member = ObjectMember(*answer, envelope);
    if (!member) return Fail(member.error());
    if (*member == nullptr) return std::nullopt;
    object = *member;
  }
  std::array<std::string, N> values;
  for (size_t i = 0; i < N; ++i) {
    auto v = StringMember(*object, names[i]);
    if (!v) return Fail(v.error());
    values[i] = std::move(*v);
  }
  return values;
}

}  // namespace corvish::credentials
