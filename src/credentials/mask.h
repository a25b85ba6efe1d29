#pragma once
// How secret values are shown wherever the module prints or reports one.
#include <string>
#include <string_view>

namespace corvish::credentials {

inline constexpr std::string_view kMask = "******";

// "" stays "" (so a reader can still tell a missing value), anything else is the mask.
std::string MaskSecret(std::string_view value);

// A service answer with the values of the members AccessKeySecret, SecurityToken and
// SessionAccessKeySecret (names compared without regard to case, at any depth)
// replaced by the mask. Works on any text, JSON or not, and keeps the rest unchanged.
std::string MaskSecretMembers(std::string_view body);

}  // namespace corvish::credentials
