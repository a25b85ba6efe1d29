#pragma once
// Small helpers shared by the HTTP suites.
#include <atomic>
#include <string>

#include "http/request.h"
#include "runtime/stream.h"
#include "tests/support/scoped_env.h"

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

// No proxy from the environment unless a test asks for one.
inline void ClearProxyEnv(ScopedEnv& env) {
  for (const char* v :
       {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "NO_PROXY", "no_proxy"}) {
    env.Unset(v);
  }
}

}  // namespace corvish::test
