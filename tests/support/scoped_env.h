#pragma once
// Environment variables set or unset for one scope, each put back as it was found.
#include <map>
#include <optional>
#include <string>

namespace corvish::test {

class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv();

  // nullopt unsets the variable.
  ScopedEnv& Set(const std::string& name, const std::optional<std::string>& value);
  ScopedEnv& Unset(const std::string& name) { return Set(name, std::nullopt); }

 private:
  // The value each variable had before its first change here; nullopt: it was unset.
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace corvish::test
