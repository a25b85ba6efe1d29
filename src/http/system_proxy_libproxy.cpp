#include <proxy.h>

#include <mutex>

#include "http/system_proxy.h"

namespace corvish::http {

std::vector<std::string> SystemProxiesFor(const std::string& url) {
  // One factory for the whole process, never freed: a PAC runner's threads outlive
  // px_proxy_factory_free and would run on inside its unloaded script engine. Lookups take
  // turns, so threads of one process never evaluate a script at the same time.
  static std::mutex lookup;
  static pxProxyFactory* const factory = px_proxy_factory_new();
  std::vector<std::string> out;
  if (factory == nullptr) return out;
  std::lock_guard lock(lookup);
  char** proxies = px_proxy_factory_get_proxies(factory, url.c_str());
  for (int i = 0; proxies != nullptr && proxies[i] != nullptr; ++i) out.emplace_back(proxies[i]);
  px_proxy_factory_free_proxies(proxies);
  return out;
}

}  // namespace corvish::http
