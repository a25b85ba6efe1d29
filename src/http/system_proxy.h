#pragma once
// The proxies the system's own settings name for a URL, in order, as URLs: "http://h:p",
// "socks5://h:p", ..., "direct://". Desktop settings, PAC and WPAD through libproxy; on
// Windows the user's Internet settings through WinHTTP (auto-detect, PAC, a named list),
// then the machine's default.
#include <string>
#include <string_view>
#include <vector>

namespace corvish::http {

std::vector<std::string> SystemProxiesFor(const std::string& url);

// To be called before any thread starts: it may set an environment variable. libproxy 0.4
// loads every plugin when its lookup is made, and a PAC runner brings a JavaScript engine
// that costs a start about 30 ms of CPU and as much wall time. When nothing libproxy would
// read can name a script, its plugins are left out; when, besides, no proxy variable is set,
// its answer is known to be direct:// and the library is not loaded at all.
void PrepareSystemProxyLookup();

namespace internal {
enum class SystemLookup {
  kAsInstalled,     // libproxy with every plugin it finds
  kWithoutPlugins,  // only PAC runners are installed, and nothing can name a script
  kDirect,          // as above, and no proxy variable is set: libproxy would say direct://
};
// `environment`: "NAME=value" entries; `plugins`: the entries of libproxy's module folders.
SystemLookup ChooseSystemLookup(const std::vector<std::string>& environment,
                                const std::vector<std::string>& plugins);
}  // namespace internal

// Windows writes its proxy lists as "host:port" or "http=h:p;https=h:p;socks=h:p" (';' or
// space between entries). The proxies of such a list for an https URL, as URLs: the
// "https=" entry, else the ones without a scheme, else "socks=" (a SOCKS4 proxy there).
std::vector<std::string> ProxiesFromWindowsList(std::string_view list);

// Whether a Windows bypass list ("<local>" for names without a dot, "*" wildcards,
// entries split by ';' or space; case-insensitive) names `host`.
bool WindowsBypassMatches(std::string_view list, std::string_view host);

}  // namespace corvish::http
