#pragma once
// `corvish doctor`: the path of `connect` walked step by step without relaying, each step
// reported with what it found and, when it fails, what to do. The command (app/doctor.cpp) runs
// the steps (steps.cpp) and prints their report (report.cpp).
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/native_socket.h"
#include "http/proxy_route.h"
#include "local/credential_config.h"

namespace corvish::tunnel {
class Session;
}

namespace corvish::doctor {

enum class Verdict { kOk, kWarn, kFail };

// Plain text, outside text in it as Excerpt() gives it: the report escapes and redacts it once,
// for the terminal or for JSON.
struct Finding {
  Verdict verdict = Verdict::kOk;
  std::string found;  // what the step saw; never a secret
  std::string hint;   // one sentence of what to do; empty when there is nothing to do
};

// What one step hands the next ones.
struct Context {
  // From the command line.
  std::string instance_id, region_id, config_file;
  bool insecure = false;
  std::chrono::milliseconds timeout{10000};

  local::CredentialConfig credentials;
  std::string service_host;  // the instance service, as the API client addresses it
  std::uint16_t service_port = 443;
  http::ProxyRoute service_route;                   // the API calls' proxies, in order
  http::NativeSocket service_fd = http::kNoSocket;  // connected, for the TLS step to take over
  std::optional<std::string> service_date;          // the Date header the service answered with
  std::chrono::system_clock::time_point service_date_seen;
  std::string token;               // the access token: a secret, never shown
  std::string tunnel_url;          // wss://gateway/...
  http::ProxyRoute gateway_route;  // the tunnel's proxies, in order
  http::NativeSocket gateway_fd = http::kNoSocket;
  std::shared_ptr<tunnel::Session> session;         // the open tunnel, once upgraded
  http::NativeSocket session_fd = http::kNoSocket;  // its socket, to cut a silent read short
};

struct Step {
  const char* name;
  Finding (*run)(Context&);
};

// The steps in the order `connect` takes them.
const std::vector<Step>& Steps();

struct Report {
  const char* name;
  Finding finding;
  std::chrono::nanoseconds took;
};

// The report as it is printed: a step's line (and its hint's), or the whole --json document.
// Both hide every registered secret and escape every control character once: the lines as
// text::Quote does (the steps' own quotes stay as they are), the document as JSON does.
std::string ReportLines(const Report& report);
std::string ReportJson(std::string_view instance_id, std::string_view region_id,
                       const std::vector<Report>& reports, bool ok);

// Outside text as a finding holds it (text::Shown): registered secrets hidden, at most `max`
// bytes, the escaping left to the report.
std::string Excerpt(std::string_view text, std::size_t max = 200);
// The same in double quotes.
std::string Quoted(std::string_view text, std::size_t max = 200);
// An access key id with all but its first and last few characters hidden.
std::string MaskKeyId(std::string_view id);
// Whether a region or instance id is one host label's worth of letters, digits, ". _ -".
bool IsHostLabel(std::string_view s);
// The hint for an error code of the instance service ("" when none fits).
std::string HintForServiceCode(std::string_view code);

}  // namespace corvish::doctor
