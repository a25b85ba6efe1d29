#include <dlfcn.h>
#include <proxy.h>

#include <mutex>

#include "http/system_proxy.h"

namespace corvish::http {

namespace {

struct Libproxy {
  decltype(&px_proxy_factory_new) factory_new = nullptr;
  decltype(&px_proxy_factory_get_proxies) get_proxies = nullptr;
  decltype(&px_proxy_factory_free_proxies) free_proxies = nullptr;
};

// Loaded at the first lookup rather than at every start: most starts name their proxy or
// need none, and the library brings its own dependencies to map and bind. Never unloaded,
// for the factory's sake (below). Without the library there are no system settings to read.
const Libproxy* LoadLibproxy() {
  void* lib = dlopen("libproxy.so.1", RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) return nullptr;
  static Libproxy api;
  api.factory_new = reinterpret_cast<decltype(api.factory_new)>(dlsym(lib, "px_proxy_factory_new"));
  api.get_proxies =
      reinterpret_cast<decltype(api.get_proxies)>(dlsym(lib, "px_proxy_factory_get_proxies"));
  api.free_proxies =
      reinterpret_cast<decltype(api.free_proxies)>(dlsym(lib, "px_proxy_factory_free_proxies"));
  if (!api.factory_new || !api.get_proxies || !api.free_proxies) return nullptr;
  return &api;
}

}  // namespace

std::vector<std::string> SystemProxiesFor(const std::string& url) {
  static const Libproxy* const px = LoadLibproxy();
  // One factory for the whole process, never freed: a PAC runner's threads outlive
  // px_proxy_factory_free and would run on inside its unloaded script engine. Lookups take
  // turns, so threads of one process never evaluate a script at the same time.
  static std::mutex lookup;
  static pxProxyFactory* const factory = px ? px->factory_new() : nullptr;
  std::vector<std::string> out;
  if (factory == nullptr) return out;
  std::lock_guard lock(lookup);
  char** proxies = px->get_proxies(factory, url.c_str());
  for (int i = 0; proxies != nullptr && proxies[i] != nullptr; ++i) out.emplace_back(proxies[i]);
  px->free_proxies(proxies);
  return out;
}

}  // namespace corvish::http
