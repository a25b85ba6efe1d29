#include "instance_service.h"

#include <fmt/format.h>

#include <charconv>
#include <ctime>
#include <iostream>
#include <nlohmann/json.hpp>

#include "crypto/crypto.h"
#include "percent_decode.h"

namespace corvish::standin {
namespace {

using Json = nlohmann::ordered_json;

// Lifetime of an issued token when the query names no ExpireTime; kMaxTokenSeconds caps a named
// one at 86400 seconds, one day.
constexpr int kDefaultTokenSeconds = 60;
constexpr int kMaxTokenSeconds = 24 * 3600;

// Splits on each "&" and each piece at its first "=", decoding both halves with "+" as a blank. A
// piece without "=" maps its name to "", a repeated name keeps its last value, and an empty piece
// (as in "a=1&&b=2") adds the name "". Example: "InstanceId=dsw%2Dx&ExpireTime=30" gives
// {ExpireTime: "30", InstanceId: "dsw-x"}.
std::map<std::string, std::string> ParseQuery(std::string_view query) {
  std::map<std::string, std::string> out;
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    // Past the last "&" the rest becomes empty, which ends the loop, so a trailing "&" adds no
    // empty entry.
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    auto eq = piece.find('=');
    out[PercentDecode(piece.substr(0, eq), true)] =
        eq == std::string_view::npos ? "" : PercentDecode(piece.substr(eq + 1), true);
  }
  return out;
}

// Version 11 is HTTP/1.1; prepare_payload sets Content-Length from the body, so the body must be
// in place before it.
HttpResponse TextResponse(http::status status, std::string_view content_type, std::string body) {
  HttpResponse res{status, 11};
  res.set(http::field::content_type, content_type);
  res.body() = std::move(body);
  res.prepare_payload();
  return res;
}

HttpResponse JsonResponse(http::status status, const Json& body) {
  return TextResponse(status, "application/json;charset=utf-8", body.dump());
}

// The service's JSON error shape: Code, Message and RequestId in that order, since ordered_json
// keeps insertion order. The int status is cast straight to http::status.
HttpResponse ErrorResponse(int status, const std::string& code, const std::string& message,
                           const std::string& request_id) {
  Json body;
  body["Code"] = code;
  body["Message"] = message;
  body["RequestId"] = request_id;
  return JsonResponse(static_cast<http::status>(status), body);
}

// The same three fields, formatted into an XML Error document and served as text/xml, for the
// kErrorXml scenario.
HttpResponse XmlErrorResponse(int status, const std::string& code, const std::string& message,
                              const std::string& request_id) {
  return TextResponse(
      static_cast<http::status>(status), "text/xml;charset=utf-8",
      fmt::format("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>{}</Code>"
                  "<Message>{}</Message><RequestId>{}</RequestId></Error>",
                  code, message, request_id));
}

// The current-version instance record. All values are fixed samples except InstanceId, RequestId
// and the four URLs built on gateway_base. WebIDEUrl is left out entirely under kNoWebIde.
Json InstanceBody2022(const ServiceSettings& s, const std::string& request_id) {
  const std::string& id = s.instance_id;
  Json b;
  b["AcceleratorType"] = "CPU";
  b["Accessibility"] = "PRIVATE";
  b["AccumulatedRunningTimeInMs"] = 7265000;
  b["Code"] = "200";
  b["Datasets"] = Json::array({{{"DatasetId", "d-standin01"}, {"MountPath", "/mnt/data/"}}});
  b["TlmSpec"] = "ecs.c6.large";
  b["EnvironmentVariables"] = {{"TZ", "UTC"}};
  b["GmtCreateTime"] = "2024-01-02T03:04:05Z";
  b["GmtModifiedTime"] = "2024-01-02T04:05:06Z";
  b["HttpStatusCode"] = 200;
  b["ImageId"] = "image-standin";
  b["ImageName"] = "notebook-base";
  b["ImageUrl"] = "registry.example.invalid/notebook-base:1.0";
  b["InstanceId"] = id;
  b["InstanceName"] = "stand-in instance";
  b["InstanceShutdownTimer"] = {{"DueTime", "2099-01-01T00:00:00Z"},
                                {"GmtCreateTime", "2024-01-02T03:04:05Z"},
                                {"GmtModifiedTime", "2024-01-02T03:04:05Z"},
                                {"InstanceId", id},
                                {"RemainingTimeInMs", 3600000}};
  b["InstanceUrl"] = s.gateway_base + "/instance/?instance=" + id;
  b["JupyterlabUrl"] = s.gateway_base + "/lab/?instance=" + id;
  b["LatestSnapshot"] = {{"GmtCreateTime", "2024-01-01T00:00:00Z"},
                         {"ImageId", "snapshot-standin"}};
  b["Message"] = "";
  b["PaymentType"] = "PayAsYouGo";
  b["Priority"] = 1;
  b["RequestId"] = request_id;
  b["RequestedResource"] = {{"CPU", "2"}, {"GPU", "0"}, {"Memory", "4"}, {"SharedMemory", "1"}};
  b["ResourceId"] = "public-cluster";
  b["Status"] = "Running";
  b["Success"] = true;
  b["TerminalUrl"] = s.gateway_base + "/terminal/?instance=" + id;
  b["UserId"] = "1000001";
  b["UserName"] = "standin-user";
  b["UserVpc"] = {
      {"SecurityGroupId", "sg-standin"}, {"VSwitchId", "vsw-standin"}, {"VpcId", "vpc-standin"}};
  if (s.scenario != Scenario::kNoWebIde) b["WebIDEUrl"] = s.gateway_base + "/ide/?instance=" + id;
  b["WorkspaceId"] = "ws-standin";
  b["WorkspaceName"] = "stand-in workspace";
  // A member the client does not know; it must be dropped quietly.
  b["ExtraMemberForNewerClients"] = "ignored";
  return b;
}

// The older record shape. It uses other member names for the same facts (InstanceStatus,
// WebIdeUrl, VswitchId, TtlInMillis, running time in minutes), and has no InstanceUrl, Success or
// Code members.
Json InstanceBody2021(const ServiceSettings& s, const std::string& request_id) {
  const std::string& id = s.instance_id;
  Json b;
  b["AccumulativeRunningTimeInMinutes"] = 121;
  b["TlmSpec"] = "ecs.c6.large";
  b["GmtCreateTime"] = "2024-01-02T03:04:05Z";
  b["GmtModifiedTime"] = "2024-01-02T04:05:06Z";
  b["ImageId"] = "image-standin";
  b["ImageUrl"] = "registry.example.invalid/notebook-base:1.0";
  b["InstanceId"] = id;
  b["InstanceName"] = "stand-in instance";
  b["InstanceShutdownTimer"] = {{"GmtCreateTime", "2024-01-02T03:04:05Z"},
                                {"InstanceId", id},
                                {"ScheduleTime", "2099-01-01T00:00:00Z"},
                                {"TtlInMillis", 3600000}};
  b["InstanceStatus"] = "Running";
  b["JupyterlabUrl"] = s.gateway_base + "/lab/?instance=" + id;
  b["NasFileSystemId"] = "nas-standin";
  b["RequestId"] = request_id;
  b["TerminalUrl"] = s.gateway_base + "/terminal/?instance=" + id;
  b["UserId"] = "1000001";
  b["UserVpc"] = {{"RoleArn", "role/standin"},
                  {"SecurityGroupId", "sg-standin"},
                  {"VpcId", "vpc-standin"},
                  {"VswitchId", "vsw-standin"}};
  // Under kNoWebIde the member is absent rather than empty, in this shape too.
  if (s.scenario != Scenario::kNoWebIde) b["WebIdeUrl"] = s.gateway_base + "/ide/?instance=" + id;
  return b;
}

// A copy of the first field with that name, or nullopt when the request has none.
std::optional<std::string> Header(const HttpRequest& r, std::string_view name) {
  auto it = r.find(name);
  if (it == r.end()) return std::nullopt;
  return std::string(it->value());
}

// Formats the time in UTC as an HTTP date such as "Tue, 02 Jan 2024 03:04:05 GMT"; gmtime_r fills
// the local tm rather than a shared static buffer.
std::string HttpDate(std::chrono::system_clock::time_point when) {
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return text;
}

// The calls served: the token, the instance by the current version, by the older version.
struct ServedCall {
  std::string_view prefix;
  bool exact;  // the whole path, not a prefix of it
  std::string_view action, version;
};
// Order matters: CallOf returns the first match, and both kTokenCall and the request numbering in
// Handle rely on each entry's index. The instance entries match by prefix, and the rest of the
// path is the instance id.
constexpr ServedCall kCalls[] = {
    {"/api/v2/tokens", true, "GetToken", "2022-01-01"},
    {"/api/v2/instances/", false, "GetInstance", "2022-01-01"},
    {"/api/v1/instances/", false, "GetInstance", "2021-02-26"},
};
constexpr std::size_t kTokenCall = 0;

// Everything before the first "?", or the whole target when it has none.
std::string_view PathOf(std::string_view target) { return target.substr(0, target.find('?')); }

// Which of kCalls `path` asks for; std::size(kCalls) for none.
std::size_t CallOf(std::string_view path) {
  // "/api/v2/tokens/" fails the exact match and so matches no entry, while "/api/v2/instances/"
  // with nothing after it still matches entry 1, with an empty id.
  for (std::size_t i = 0; i < std::size(kCalls); ++i) {
    const ServedCall& route = kCalls[i];
    if (route.exact ? path == route.prefix : path.starts_with(route.prefix)) return i;
  }
  return std::size(kCalls);
}

}  // namespace

// Only the Date header and the signature check use this skewed clock; token expiry runs on
// steady_clock and ignores the skew.
std::chrono::system_clock::time_point InstanceService::Now() const {
  return std::chrono::system_clock::now() + settings_.clock_skew;
}

// The kind is taken from the path before any check, so refused and unknown requests also draw a
// number (unknown paths are kind 3).
Answer InstanceService::Handle(const HttpRequest& request) {
  const std::size_t kind = CallOf(PathOf(request.target()));
  std::string request_id;
  {
    std::lock_guard lock(mu_);
    // Numbered by kind rather than by arrival, so that a client making its calls side by side
    // still meets ids a test can tell in advance: in one connect run the token call is 1, the
    // instance lookup 2 and its fallback 3; the n-th call of a kind is 4(n-1) more.
    static_assert(std::tuple_size_v<decltype(requests_)> == std::size(kCalls) + 1);
    // Example: the first token call gives 4·0+0+1 = 1, the first v2 lookup 2, the first v1 lookup
    // 3 and the first unknown path 4; the second token call gives 5. The number is zero-padded to
    // 12 digits.
    request_id = fmt::format("5A1D0C2E-57A7-4D1E-9C0D-{:012d}", 4 * requests_[kind]++ + kind + 1);
  }
  // The headers below are set after Route, so errors and refusals carry them too, and
  // x-hvn-request-id matches the body's RequestId.
  Answer answer{Route(request, request_id)};
  HttpResponse& res = answer.response;
  res.set(http::field::server, "corvish-standin");
  res.set(http::field::date, HttpDate(Now()));
  res.set("x-hvn-request-id", request_id);
  res.keep_alive(request.keep_alive());
  // Only a token answer that would have succeeded is delivered badly.
  bool token_call = kind == kTokenCall && res.result_int() == 200;
  bool odd_call = false;
  if (token_call) {
    std::lock_guard lock(mu_);
    // Counting starts at 1, so the 1st, 3rd, 5th and later odd counted token answers are odd
    // calls. Under kHalfSilentApi those are never sent and the even ones go out. The count rises
    // under every scenario.
    odd_call = ++token_calls_ % 2 == 1;
  }
  // At most one delivery mode is set; every other answer stays kWhole.
  if (token_call && settings_.scenario == Scenario::kTruncated) {
    answer.delivery = Delivery::kTruncated;
  } else if (token_call && (settings_.scenario == Scenario::kSilentApi ||
                            (settings_.scenario == Scenario::kHalfSilentApi && odd_call))) {
    answer.delivery = Delivery::kNever;
  } else if (token_call && settings_.scenario == Scenario::kSlowToken) {
    answer.delivery = Delivery::kLate;
  }
  // Indexed by the Delivery value, so the order must follow kWhole, kTruncated, kNever, kLate.
  static constexpr const char* kDeliveryNotes[] = {"", " (cut short)", " (never sent)",
                                                   " (sent late)"};
  std::cerr << "api " << request.method_string() << " " << request.target() << " -> "
            << res.result_int() << kDeliveryNotes[static_cast<int>(answer.delivery)] << std::endl;
  return answer;
}

// Copies the method, the target, every header in order and the body into the SignedRequest that
// VerifyV3 checks against the skewed clock. A refusal is logged, together with the expected
// canonical request when the verifier gives one, and turned into a JSON error.
HttpResponse InstanceService::Route(const HttpRequest& request, const std::string& request_id) {
  SignedRequest signed_request;
  signed_request.method = std::string(request.method_string());
  signed_request.target = std::string(request.target());
  for (const auto& field : request) {
    signed_request.headers.emplace_back(std::string(field.name_string()),
                                        std::string(field.value()));
  }
  signed_request.body = request.body();
  if (auto refusal = VerifyV3(signed_request, settings_.keys, Now())) {
    std::cerr << "api refused: " << refusal->code << "\n";
    if (!refusal->canonical_request.empty()) {
      std::cerr << "api expected canonical request:\n" << refusal->canonical_request << "\n";
    }
    return ErrorResponse(refusal->status, refusal->code, refusal->message, request_id);
  }
  {
    std::lock_guard lock(mu_);
    // The nonce is recorded only after the signature passes, so a badly signed request uses up no
    // nonce. Every accepted nonce stays in the set for the whole run, so replaying a valid request
    // gets 400.
    if (!nonces_.insert(*Header(request, "x-hvn-signature-nonce")).second) {
      return ErrorResponse(400, "SignatureNonceUsed", "The request signature nonce has been used.",
                           request_id);
    }
  }

  // Checked after the nonce, so a signed non-GET request still uses up its nonce before getting
  // 405.
  if (request.method() != http::verb::get) {
    return ErrorResponse(405, "UnsupportedHTTPMethod", "Only GET is served here.", request_id);
  }
  std::string_view target = request.target();
  auto q = target.find('?');
  std::string_view path = target.substr(0, q);
  // Left encoded; ParseQuery decodes it inside GetToken.
  std::string query(q == std::string_view::npos ? "" : target.substr(q + 1));
  std::string action = Header(request, "x-hvn-action").value_or("");
  std::string version = Header(request, "x-hvn-version").value_or("");

  // Both headers must equal the route's values; a missing header reads as "" and so fails with
  // 400.
  if (std::size_t index = CallOf(path); index < std::size(kCalls)) {
    const ServedCall& route = kCalls[index];
    if (action != route.action || version != route.version) {
      return ErrorResponse(400, "InvalidAction.Mismatch",
                           fmt::format("{} {} does not serve action {} of version {}.",
                                       request.method_string(), path, action, version),
                           request_id);
    }
    if (index == kTokenCall && settings_.scenario == Scenario::kEcho403) {
      // A service that quotes what it was sent, secrets and all, behind a terminal control;
      // the security token first, where a short excerpt of the message still holds it.
      Json headers = Json::object();
      // The security token is put first. The loop below reassigns that key, which in ordered_json
      // keeps its first place, then adds every other header in request order.
      if (auto token = Header(request, "x-hvn-security-token")) {
        headers["x-hvn-security-token"] = *token;
      }
      for (const auto& field : request) {
        headers[std::string(field.name_string())] = std::string(field.value());
      }
      // The split literal ends the hex escape after 9b, which would otherwise also swallow the
      // following "2".
      return ErrorResponse(403, "Forbidden.NoPermission",
                           "Denied\xc2\x9b"
                           "2J: the request carried " +
                               headers.dump(),
                           request_id);
    }
    if (index == kTokenCall) return GetToken(query, request_id);
    // The id is the rest of the path after the prefix, decoded without "+" as blank:
    // "/api/v1/instances/dsw%2Dstandin" with version "2021-02-26" asks for "dsw-standin".
    return GetInstance(version, PercentDecode(path.substr(route.prefix.size()), false), request_id);
  }
  // Reached only for paths no entry matches, and only after the signature and nonce checks pass.
  return ErrorResponse(
      404, "InvalidAction.NotFound",
      fmt::format("Specified api is not found: {} {}.", request.method_string(), path), request_id);
}

// Failure scenarios answer before the query is looked at, whatever InstanceId it names.
// kError502Html imitates a proxy page and kGarbage a non-JSON 200.
HttpResponse InstanceService::GetToken(const std::string& query, const std::string& request_id) {
  auto params = ParseQuery(query);
  switch (settings_.scenario) {
    case Scenario::kError403:
      return ErrorResponse(403, "Forbidden.NoPermission",
                           "You are not authorized to operate on the specified resource.",
                           request_id);
    case Scenario::kErrorXml:
      return XmlErrorResponse(403, "Forbidden.NoPermission",
                              "You are not authorized to operate on the specified resource.",
                              request_id);
    case Scenario::kError503:
      return ErrorResponse(503, "ServiceUnavailable",
                           "The request has failed due to a temporary failure of the server.",
                           request_id);
    case Scenario::kError502Html:
      return TextResponse(http::status::bad_gateway, "text/html",
                          "<html><body><h1>502 Bad Gateway</h1></body></html>\n");
    case Scenario::kGarbage:
      return TextResponse(http::status::ok, "application/json;charset=utf-8",
                          "Token=not-json-at-all");
    case Scenario::kTokenRefused: {
      Json body;
      body["Code"] = "Forbidden";
      body["Message"] = "denied";
      body["RequestId"] = request_id;
      body["Success"] = false;
      return JsonResponse(http::status::ok, body);
    }
    default:
      break;
  }
  // operator[] reads a missing InstanceId as "", so a query without one gets 404 like a wrong id.
  if (params["InstanceId"] != settings_.instance_id) {
    return ErrorResponse(404, "InstanceNotFound",
                         fmt::format("Instance {} is not found.", params["InstanceId"]),
                         request_id);
  }
  int seconds = kDefaultTokenSeconds;
  if (params.contains("ExpireTime")) {
    const std::string& text = params["ExpireTime"];
    // from_chars must consume the whole text: "30" gives 30 s. "30s", "+30", "" and values past
    // int's range fail, as do "0" and "86401" through the range check, each with 400.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (ec != std::errc() || end != text.data() + text.size() || seconds <= 0 ||
        seconds > kMaxTokenSeconds) {
      return ErrorResponse(400, "InvalidParameter.ExpireTime",
                           fmt::format("ExpireTime must be 1 to {} seconds.", kMaxTokenSeconds),
                           request_id);
    }
  }
  // A fixed token is issued on every call, and each registration resets its expiry; otherwise a
  // fresh random token is made.
  std::string token = settings_.fixed_token.empty() ? crypto::HexEncode(crypto::RandomBytes(24))
                                                    : settings_.fixed_token;
  {
    std::lock_guard lock(mu_);
    // The expiry uses steady_clock, unaffected by clock_skew; TokenValid reads it.
    tokens_[token] = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  }
  Json body;
  body["Code"] = "200";
  body["Message"] = "";
  body["RequestId"] = request_id;
  body["Success"] = true;
  body["Token"] = token;
  return JsonResponse(http::status::ok, body);
}

// kLegacyOnly hides the instance from the 2022 version only, so a client must fall back to the
// older path; kInstanceGone hides it from both. Any version other than "2022-01-01" gets the older
// shape.
HttpResponse InstanceService::GetInstance(const std::string& version, const std::string& id,
                                          const std::string& request_id) {
  bool known = id == settings_.instance_id;
  if (version == "2022-01-01" && settings_.scenario == Scenario::kLegacyOnly) known = false;
  if (settings_.scenario == Scenario::kInstanceGone) known = false;
  if (!known) {
    return ErrorResponse(404, "InstanceNotFound", fmt::format("Instance {} is not found.", id),
                         request_id);
  }
  if (version == "2022-01-01") {
    return JsonResponse(http::status::ok, InstanceBody2022(settings_, request_id));
  }
  return JsonResponse(http::status::ok, InstanceBody2021(settings_, request_id));
}

bool InstanceService::TokenValid(const std::string& token) {
  // A fixed token stays good for the whole run, so a client may dial without asking first.
  if (!settings_.fixed_token.empty() && token == settings_.fixed_token) return true;
  std::lock_guard lock(mu_);
  auto it = tokens_.find(token);
  // Expired entries stay in the map but fail this test. The comparison is strict, so a token is
  // refused from its expiry instant on.
  return it != tokens_.end() && it->second > std::chrono::steady_clock::now();
}

}  // namespace corvish::standin
