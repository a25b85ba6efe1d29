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
  kEcho403,          // the same, its message quoting the request's headers after a C1 CSI
  kErrorXml,         // GetToken answers 403 with an XML error body
  kNoWebIde,         // the instance has no web IDE URL
  kInstanceGone,     // tokens are issued, but neither version knows the instance
  kRejectHandshake,  // the gateway refuses every websocket handshake with 403
  kHttpWebIde,       // the web IDE URL says http, so the tunnel URL is no websocket URL
  // As kRejectHandshake, with a body that quotes the request's Cookie header:
  kRejectHandshakeEcho,
  // Faults of the instance service, all in GetToken:
  kError503,       // 503 with a JSON error body
  kError502Html,   // 502 with an HTML page, as a load balancer in front would answer
  kGarbage,        // 200 with a body that is not JSON
  kTruncated,      // 200 whose body stops half-way: the connection closes early
  kSilentApi,      // reads the request and never answers
  kHalfSilentApi,  // every other GetToken (the 1st, 3rd, ...) is read and never answered
  kSlowToken,      // every GetToken is answered 3 s late
  // Faults of the gateway, after --fault-after bytes of the download went out:
  kDrop,       // the TCP connection ends without a close frame
  kGoingAway,  // a close frame with code 1001
  kText,       // a text message
  // Faults of the gateway right after the handshake:
  kStall,       // neither reads nor writes again
  kStallPings,  // stops reading and keeps sending pings, so the client's pongs pile up
};

// True for the scenarios whose fault belongs to the gateway.
bool IsGatewayFault(Scenario s);

std::optional<Scenario> ParseScenario(std::string_view name);
std::string ScenarioNames();  // for the help text

}  // namespace corvish::standin
