#include "tests/support/scoped_env.h"

#include <cstdlib>

namespace corvish::test {
namespace {

void Put(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

}  // namespace

ScopedEnv::~ScopedEnv() {
  for (const auto& [name, old] : saved_) Put(name, old);
}

ScopedEnv& ScopedEnv::Set(const std::string& name, const std::optional<std::string>& value) {
  if (!saved_.contains(name)) {
    const char* old = std::getenv(name.c_str());
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  Put(name, value);
  return *this;
}

}  // namespace corvish::test
