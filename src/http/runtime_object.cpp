#include "http/runtime_object.h"

#include <fmt/format.h>

namespace corvish::http {

std::string getClientTag(const RuntimeObject& rt, const std::string& domain) {
  auto s = [](const std::optional<std::string>& v) -> const std::string& {
    static const std::string empty;
    return v ? *v : empty;
  };
  return fmt::format("{}{}{}{}{}{}{}{}{}{}", rt.IgnoreSSL.value_or(false) ? "true" : "false",
                     rt.ReadTimeout.value_or(0), rt.ConnectTimeout.value_or(0), s(rt.LocalAddr),
                     s(rt.HttpProxy), s(rt.HttpsProxy), s(rt.NoProxy), s(rt.Socks5Proxy),
                     s(rt.Socks5NetWork), domain);
}

}  // namespace corvish::http
