#include <proxy.h>

#include "http/system_proxy.h"

namespace corvish::http {

std::vector<std::string> SystemProxiesFor(const std::string& url) {
  std::vector<std::string> out;
  pxProxyFactory* factory = px_proxy_factory_new();
  if (factory == nullptr) return out;
  char** proxies = px_proxy_factory_get_proxies(factory, url.c_str());
  for (int i = 0; proxies != nullptr && proxies[i] != nullptr; ++i) out.emplace_back(proxies[i]);
  px_proxy_factory_free_proxies(proxies);
  px_proxy_factory_free(factory);
  return out;
}

}  // namespace corvish::http
