#include <dirent.h>
#include <dlfcn.h>
#include <proxy.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>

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

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && strncasecmp(s.data(), prefix.data(), prefix.size()) == 0;
}

bool EndsWithNoCase(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() &&
         strncasecmp(s.data() + s.size() - suffix.size(), suffix.data(), suffix.size()) == 0;
}

enum class Listing { kListed, kMissing, kUnreadable };

Listing ListFolder(const std::string& path, std::vector<std::string>& names) {
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return errno == ENOENT ? Listing::kMissing : Listing::kUnreadable;
  while (const dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      names.emplace_back(entry->d_name);
    }
  }
  closedir(dir);
  return Listing::kListed;
}

// libproxy 0.4 keeps its plugins in <libdir>/libproxy/<version>/modules. The folder of the
// libproxy this was built against comes first; the usual others follow, since the loader may
// find a libproxy there instead.
constexpr const char* kLibdirs[] = {CORVISH_LIBPROXY_LIBDIR, "/usr/local/lib", "/usr/local/lib64",
                                    "/usr/lib64", "/usr/lib"};

// Every entry of every module folder; nullopt when no libproxy folder exists (its plugins could
// be anywhere). A folder that cannot be read counts as a plugin of unknown kind.
std::optional<std::vector<std::string>> InstalledPlugins() {
  std::vector<std::string> plugins;
  bool found = false;
  for (const char* libdir : kLibdirs) {
    std::string root = std::string(libdir) + "/libproxy";
    std::vector<std::string> versions;
    Listing listed = ListFolder(root, versions);
    if (listed == Listing::kMissing) continue;
    found = true;
    if (listed == Listing::kUnreadable) plugins.push_back(root);
    for (const std::string& version : versions) {
      std::string modules = root + "/" + version + "/modules";
      if (ListFolder(modules, plugins) == Listing::kUnreadable) plugins.push_back(modules);
    }
  }
  if (!found) return std::nullopt;
  return plugins;
}

}  // namespace

namespace internal {

SystemLookup ChooseSystemLookup(const std::vector<std::string>& environment,
                                const std::vector<std::string>& plugins) {
  if (std::any_of(plugins.begin(), plugins.end(),
                  [](const std::string& p) { return !p.starts_with("pacrunner_"); })) {
    return SystemLookup::kAsInstalled;  // a settings plugin may name a script
  }
  // Without plugins libproxy reads only proxy variables; "pac+URL" or "wpad://" in one asks
  // for a script, and any other value is a proxy it may answer with.
  bool proxy_set = false;
  for (std::string_view entry : environment) {
    size_t eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view name = entry.substr(0, eq), value = entry.substr(eq + 1);
    if (!EndsWithNoCase(name, "_proxy") || EndsWithNoCase(name, "no_proxy") || value.empty()) {
      continue;
    }
    if (StartsWithNoCase(value, "pac+") || StartsWithNoCase(value, "wpad:")) {
      return SystemLookup::kAsInstalled;
    }
    proxy_set = true;
  }
  return proxy_set ? SystemLookup::kWithoutPlugins : SystemLookup::kDirect;
}

}  // namespace internal

namespace {
internal::SystemLookup chosen_lookup = internal::SystemLookup::kAsInstalled;
}  // namespace

void PrepareSystemProxyLookup() {
  // The user's own module folder, or a library path that may lead to another libproxy whose
  // plugins live elsewhere: leave libproxy as it is.
  if (getenv("PX_MODULE_PATH") != nullptr) return;
  if (const char* paths = getenv("LD_LIBRARY_PATH"); paths != nullptr && *paths != '\0') return;
  std::optional<std::vector<std::string>> plugins = InstalledPlugins();
  if (!plugins) return;
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) environment.emplace_back(*e);
  chosen_lookup = internal::ChooseSystemLookup(environment, *plugins);
  // Not a folder, and no one but root can make it one: libproxy then loads no plugin.
  if (chosen_lookup == internal::SystemLookup::kWithoutPlugins && !plugins->empty()) {
    setenv("PX_MODULE_PATH", "/dev/null", 1);
  }
}

std::vector<std::string> SystemProxiesFor(const std::string& url) {
  if (chosen_lookup == internal::SystemLookup::kDirect) return {"direct://"};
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
