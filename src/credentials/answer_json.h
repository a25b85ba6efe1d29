#pragma once
// Reading the JSON answers of the credential services: member names match exactly or,
// failing that, without regard to case; other members are ignored.
#include <nlohmann/json.hpp>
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

}  // namespace corvish::credentials
