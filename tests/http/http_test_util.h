#pragma once
// Small helpers shared by the HTTP suites.
#include <atomic>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "http/request.h"
#include "runtime/stream.h"

namespace corvish::test {

// A runtime object with a tag no other test uses, so each test gets its own cached client
// (the environment is read when a client is configured). Its read limit keeps every
// exchange finite.
inline http::RuntimeObject FreshRuntime() {
  static std::atomic<int64_t> next{30000};
  http::RuntimeObject rt;
  rt.ReadTimeout = next++;
  return rt;
}

inline http::Request Get(const std::string& host, const std::string& path,
                         const std::string& protocol = "https") {
  http::Request r = http::NewRequest();
  r.Protocol = protocol;
  r.Pathname = path;
  r.Headers["host"] = host;
  return r;
}

inline std::string ReadBody(http::Response& r) {
  auto s = runtime::ReadAll(*r.Body);
  (void)r.Body->Close();
  return s ? *s : "<read error: " + s.error().Text() + ">";
}

// Sets or unsets environment variables for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv& Set(const std::string& k, const std::optional<std::string>& v) {
    if (!saved_.contains(k)) {
      const char* old = std::getenv(k.c_str());
      saved_[k] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (v) {
      setenv(k.c_str(), v->c_str(), 1);
    } else {
      unsetenv(k.c_str());
    }
    return *this;
  }
  ~ScopedEnv() {
    for (const auto& [k, v] : saved_) {
      if (v) {
        setenv(k.c_str(), v->c_str(), 1);
      } else {
        unsetenv(k.c_str());
      }
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// No proxy from the environment unless a test asks for one.
inline void ClearProxyEnv(ScopedEnv& env) {
  for (const char* v :
       {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "NO_PROXY", "no_proxy"}) {
    env.Set(v, std::nullopt);
  }
}

}  // namespace corvish::test
