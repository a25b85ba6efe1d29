#pragma once
// The process environment behind one seam, so tests can see what code reads.
#include <optional>
#include <string>

namespace corvish::env {

// Unset and set-but-empty are different answers.
std::optional<std::string> Lookup(const std::string& name);
// Empty when unset.
std::string Get(const std::string& name);

}  // namespace corvish::env
