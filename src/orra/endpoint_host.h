#pragma once
// Where the instance service lives: "qarm-orra.<region>.<API domain>", unless the
// CORVISH_ENDPOINT setting (host[:port]) names a private endpoint or a local stand-in.
#include <string>

namespace corvish::orra {

std::string EndpointHost(const std::string& regionId);

}  // namespace corvish::orra
