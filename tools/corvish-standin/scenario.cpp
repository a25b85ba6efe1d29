#include "scenario.h"

#include <utility>

namespace corvish::standin {
namespace {

// Each name appears once. A Scenario without an entry here cannot be chosen by name.
constexpr std::pair<std::string_view, Scenario> kNames[] = {
    {"normal", Scenario::kNormal},
    {"legacy-only", Scenario::kLegacyOnly},
    {"token-refused", Scenario::kTokenRefused},
    {"error-403", Scenario::kError403},
    {"echo-403", Scenario::kEcho403},
    {"error-xml", Scenario::kErrorXml},
    {"no-webide", Scenario::kNoWebIde},
    {"instance-gone", Scenario::kInstanceGone},
    {"reject-handshake", Scenario::kRejectHandshake},
    {"reject-handshake-echo", Scenario::kRejectHandshakeEcho},
    {"http-webide", Scenario::kHttpWebIde},
    {"error-503", Scenario::kError503},
    {"error-502-html", Scenario::kError502Html},
    {"garbage", Scenario::kGarbage},
    {"truncated", Scenario::kTruncated},
    {"silent-api", Scenario::kSilentApi},
    {"half-silent-api", Scenario::kHalfSilentApi},
    {"slow-token", Scenario::kSlowToken},
    {"drop", Scenario::kDrop},
    {"going-away", Scenario::kGoingAway},
    {"text", Scenario::kText},
    {"stall", Scenario::kStall},
    {"stall-pings", Scenario::kStallPings},
};

}  // namespace

std::optional<Scenario> ParseScenario(std::string_view name) {
  // Linear scan with exact, case-sensitive comparison, so "Normal" or an unknown name gives
  // nullopt.
  for (const auto& [n, s] : kNames) {
    if (n == name) return s;
  }
  return std::nullopt;
}

bool IsGatewayFault(Scenario s) {
  switch (s) {
    case Scenario::kDrop:
    case Scenario::kGoingAway:
    case Scenario::kText:
    case Scenario::kStall:
    case Scenario::kStallPings:
      return true;
    default:
      return false;
  }
}

std::string ScenarioNames() {
  std::string out;
  // A separator goes before every name but the first, so the first three entries give "normal,
  // legacy-only, token-refused".
  for (const auto& [n, s] : kNames) out += (out.empty() ? "" : ", ") + std::string(n);
  return out;
}

}  // namespace corvish::standin
