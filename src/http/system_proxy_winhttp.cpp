#include <windows.h>
// after windows.h
#include <winhttp.h>

#include <memory>
#include <optional>

#include "http/system_proxy.h"

namespace corvish::http {
namespace {

std::string Narrow(const wchar_t* wide) {
  if (wide == nullptr || *wide == L'\0') return "";
  int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return "";
  std::string out(static_cast<size_t>(n - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring Widen(const std::string& narrow) {
  int n = MultiByteToWideChar(CP_UTF8, 0, narrow.c_str(), -1, nullptr, 0);
  if (n <= 1) return L"";
  std::wstring out(static_cast<size_t>(n - 1), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, narrow.c_str(), -1, out.data(), n);
  return out;
}

// WinHTTP hands out strings the caller frees with GlobalFree.
struct GlobalString {
  wchar_t* text = nullptr;
  ~GlobalString() {
    if (text != nullptr) GlobalFree(text);
  }
  std::string Text() const { return Narrow(text); }
};

struct SessionCloser {
  void operator()(HINTERNET h) const { WinHttpCloseHandle(h); }
};

std::string HostOf(const std::string& url) {
  size_t start = url.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  size_t end = url.find_first_of(":/?#", start);
  return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// A named list and its bypass list, as the settings wrote them.
std::vector<std::string> FromNamedList(const std::string& proxies, const std::string& bypass,
                                       const std::string& host) {
  if (proxies.empty()) return {};
  if (WindowsBypassMatches(bypass, host)) return {"direct://"};
  std::vector<std::string> out = ProxiesFromWindowsList(proxies);
  out.emplace_back("direct://");
  return out;
}

// Auto-detect (DHCP, then DNS) and/or a PAC script: what the script says for `url`.
std::optional<std::vector<std::string>> FromScript(const std::string& url, bool auto_detect,
                                                   const std::string& script) {
  std::unique_ptr<void, SessionCloser> session(WinHttpOpen(
      L"corvish", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return std::nullopt;
  // A script server that never answers must not hold up the dial: each step of fetching the
  // script gets a limit (WinHTTP waits without one for name resolution by default).
  constexpr int kStepMs = 10'000;
  WinHttpSetTimeouts(session.get(), kStepMs, kStepMs, kStepMs, kStepMs);
  WINHTTP_AUTOPROXY_OPTIONS options{};
  std::wstring script_url = Widen(script);
  if (!script_url.empty()) {
    options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
    options.lpszAutoConfigUrl = script_url.c_str();
  }
  if (auto_detect) {
    options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
    options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
  }
  options.fAutoLogonIfChallenged = TRUE;
  WINHTTP_PROXY_INFO info{};
  if (!WinHttpGetProxyForUrl(session.get(), Widen(url).c_str(), &options, &info)) {
    return std::nullopt;
  }
  GlobalString proxies{info.lpszProxy}, bypass{info.lpszProxyBypass};
  if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY) {
    return std::vector<std::string>{"direct://"};
  }
  return FromNamedList(proxies.Text(), bypass.Text(), HostOf(url));
}

}  // namespace

std::vector<std::string> SystemProxiesFor(const std::string& url) {
  // The user's Internet settings; none at all means "detect automatically", as in Windows.
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG user{};
  bool have_user = WinHttpGetIEProxyConfigForCurrentUser(&user) != 0;
  GlobalString script{user.lpszAutoConfigUrl}, proxies{user.lpszProxy},
      bypass{user.lpszProxyBypass};
  bool auto_detect = !have_user || user.fAutoDetect;
  if (auto_detect || script.text != nullptr) {
    if (auto answer = FromScript(url, auto_detect, script.Text())) return *answer;
  }
  if (auto named = FromNamedList(proxies.Text(), bypass.Text(), HostOf(url)); !named.empty()) {
    return named;
  }
  // Last, the machine's default (the one "netsh winhttp set proxy" writes).
  WINHTTP_PROXY_INFO machine{};
  if (WinHttpGetDefaultProxyConfiguration(&machine)) {
    GlobalString machine_proxies{machine.lpszProxy}, machine_bypass{machine.lpszProxyBypass};
    if (machine.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY) {
      return FromNamedList(machine_proxies.Text(), machine_bypass.Text(), HostOf(url));
    }
  }
  return {};
}

// WinHTTP has no plugins to load.
void PrepareSystemProxyLookup() {}

}  // namespace corvish::http
