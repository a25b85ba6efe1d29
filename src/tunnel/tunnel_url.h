#pragma once
// The tunnel's websocket URL, derived from the instance's web IDE URL.
#include <optional>
#include <string>

namespace corvish::tunnel {

// Two textual replacements, each of the first occurrence only: "https" -> "wss", then
// "/ide/" -> "/proxy/localhost/22". No parsing; an unset URL gives "".
std::string GetProxyUrl(const std::optional<std::string>& web_ide_url);

}  // namespace corvish::tunnel
