/*
 * Builds the tunnel's websocket URL from the web IDE URL by two first-match text substitutions;
 * nothing is parsed, so other schemes and paths pass through unchanged.
 */
#include "tunnel/tunnel_url.h"

#include <string_view>

namespace corvish::tunnel {
namespace {

// Only the first match is replaced and later copies stay as written; when from is absent, s is
// returned untouched.
void ReplaceFirst(std::string& s, std::string_view from, std::string_view to) {
  auto pos = s.find(from);
  if (pos != std::string::npos) s.replace(pos, from.size(), to);
}

}  // namespace

std::string GetProxyUrl(const std::optional<std::string>& web_ide_url) {
  std::string url = web_ide_url.value_or("");
  ReplaceFirst(url, "https", "wss");
  ReplaceFirst(url, "/ide/", "/proxy/localhost/22");
  return url;
}

}  // namespace corvish::tunnel
