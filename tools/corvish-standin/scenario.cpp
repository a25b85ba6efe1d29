#include "scenario.h"

#include <utility>

namespace corvish::standin {
namespace {

constexpr std::pair<std::string_view, Scenario> kNames[] = {
    {"normal", Scenario::kNormal},
    {"legacy-only", Scenario::kLegacyOnly},
    {"token-refused", Scenario::kTokenRefused},
    {"error-403", Scenario::kError403},
    {"error-xml", Scenario::kErrorXml},
    {"no-webide", Scenario::kNoWebIde},
    {"instance-gone", Scenario::kInstanceGone},
    {"reject-handshake", Scenario::kRejectHandshake},
    {"http-webide", Scenario::kHttpWebIde},
};

}  // namespace

std::optional<Scenario> ParseScenario(std::string_view name) {
  for (const auto& [n, s] : kNames) {
    if (n == name) return s;
  }
  return std::nullopt;
}

std::string ScenarioNames() {
  std::string out;
  for (const auto& [n, s] : kNames) out += (out.empty() ? "" : ", ") + std::string(n);
  return out;
}

}  // namespace corvish::standin
