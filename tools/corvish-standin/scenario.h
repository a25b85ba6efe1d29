#pragma once
// The ways the stand-in cloud can behave, chosen by flag.
#include <optional>
#include <string>
#include <string_view>

namespace corvish::standin {

enum class Scenario {
  kNormal,           // both API versions know the instance
  kLegacyOnly,       // only 2021-02-26 knows it; 2022-01-01 answers 404
  kTokenRefused,     // GetToken answers 200 with Success false
  kError403,         // GetToken answers 403 with a JSON error body
  kErrorXml,         // GetToken answers 403 with an XML error body
  kNoWebIde,         // the instance has no web IDE URL
  kInstanceGone,     // tokens are issued, but neither version knows the instance
  kRejectHandshake,  // the gateway refuses every websocket handshake with 403
  kHttpWebIde,       // the web IDE URL says http, so the tunnel URL is no websocket URL
};

std::optional<Scenario> ParseScenario(std::string_view name);
std::string ScenarioNames();  // for the help text

}  // namespace corvish::standin
