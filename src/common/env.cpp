/*
 * Reads environment variables through std::getenv. An unset variable gives nullopt; a set one
 * gives a copy of its value.
 */
#include "common/env.h"

#include <cstdlib>

namespace corvish::env {

std::optional<std::string> Lookup(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::string Get(const std::string& name) { return Lookup(name).value_or(""); }

}  // namespace corvish::env
