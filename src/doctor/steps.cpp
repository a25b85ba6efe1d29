// The steps of `corvish doctor`, in the order `connect` takes them. Each looks at one thing,
// says what it found and, when something is wrong, what to do about it.
#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "common/env.h"
#include "common/text.h"
#include "doctor/doctor.h"
#include "doctor/probes.h"
#include "http/proxy.h"
#include "http/proxy_error.h"
#include "http/proxy_route.h"
#include "http/runtime_object.h"
#include "http/socket_opener.h"
#include "http/sso_identity.h"
#include "local/file_facts.h"
#include "local/home_dir.h"
#include "orra/endpoint_host.h"
#include "orra/instance_lookup.h"
#include "orra/orra_client.h"
#include "runtime/sdk_error.h"
#include "tunnel/dial.h"
#include "tunnel/session.h"
#include "tunnel/tunnel_url.h"
#include "tunnel/ws_url.h"

namespace corvish::doctor {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Signed requests carry their time; services refuse those too far from their own.
constexpr auto kClockSkewWarning = 5min;
// ReadBanner keeps at most this many bytes of what the instance sends, so an endless stream
// without a newline still ends the step.
constexpr std::size_t kMaxBannerBytes = 4096;

// A Finding is verdict, what was found, and a hint; an empty hint means the terminal report prints
// no "->" line and the JSON step has no "hint" key.
Finding Ok(std::string found) { return {Verdict::kOk, std::move(found), ""}; }
Finding Warn(std::string found, std::string hint) {
  return {Verdict::kWarn, std::move(found), std::move(hint)};
}
Finding Failed(std::string found, std::string hint) {
  return {Verdict::kFail, std::move(found), std::move(hint)};
}

// Everything before the first newline; a string without one comes back whole, because find returns
// npos and substr then takes the rest.
std::string FirstLine(std::string_view s) { return std::string(s.substr(0, s.find('\n'))); }

// host[:port] or [v6]:port, as an endpoint setting is written.
std::optional<std::pair<std::string, std::uint16_t>> SplitHostPort(const std::string& endpoint) {
  // Host defaults to the whole setting, so a bare name gets port 443, and so does an unbracketed
  // value with more than one colon, such as "::1". "[::1]:8443" gives ("::1", 8443), "[::1]" gives
  // ("::1", 443), "[::1]x" is refused, and "host:" gives ("host", 443) since an empty port means
  // 443.
  std::string host = endpoint, port;
  if (endpoint.starts_with('[')) {
    auto close = endpoint.find(']');
    if (close == std::string::npos) return std::nullopt;
    host = endpoint.substr(1, close - 1);
    if (close + 1 < endpoint.size()) {
      if (endpoint[close + 1] != ':') return std::nullopt;
      port = endpoint.substr(close + 2);
    }
  } else if (auto colon = endpoint.rfind(':');
             colon != std::string::npos && endpoint.find(':') == colon) {
    host = endpoint.substr(0, colon);
    port = endpoint.substr(colon + 1);
  }
  if (host.empty()) return std::nullopt;
  if (port.empty()) return std::pair{host, std::uint16_t{443}};
  // At most five digits, all ASCII, so stoi cannot throw or overflow; the range check then refuses
  // "0" and "70000".
  if (port.size() > 5 ||
      !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  int n = std::stoi(port);
  if (n < 1 || n > 65535) return std::nullopt;
  return std::pair{host, static_cast<std::uint16_t>(n)};
}

// Shows at most four addresses: six addresses give "a b c d (+2 more)", and an empty list gives an
// empty string.
std::string JoinAddresses(const std::vector<std::string>& addresses) {
  constexpr std::size_t kShown = 4;
  std::vector<std::string> shown(addresses.begin(),
                                 addresses.begin() + std::min(addresses.size(), kShown));
  std::string out = fmt::format("{}", fmt::join(shown, " "));
  if (addresses.size() > kShown) out += fmt::format(" (+{} more)", addresses.size() - kShown);
  return out;
}

// Where the connection goes first, resolved; then the connection itself, along the route.
struct Route {
  // Grows as Connect goes: the resolution first, then the route, the proxy's scheme and the
  // connect time.
  std::string said;  // "direct; localhost -> 127.0.0.1; TCP 0.3ms"
  // Set only when Connect succeeds; the caller then holds the socket, in ctx or by closing it.
  http::NativeSocket fd = http::kNoSocket;
};

// What to do about a proxy that did not carry the connection, from what it answered.
std::string ProxyHint(const http::ProxyError::Facts& f, std::uint16_t port) {
  using Problem = http::ProxyError::Problem;
  // The checks run in order: no answer, then a refusal of the CONNECT, and only after those the
  // authentication cases below.
  if (f.problem == Problem::kUnreachable) {
    return "The proxy does not answer: check its address in HTTPS_PROXY or the system's proxy "
           "settings.";
  }
  if (f.problem == Problem::kRefused) {
    if (f.status == 403) {
      return "The proxy refuses this destination: ask its administrator to allow it.";
    }
    return fmt::format(
        "The proxy did not open the tunnel: check its address and that it allows CONNECT to "
        "port {}.",
        port);
  }
  // Negotiate and NTLM can use the logged-in user, while Basic and Digest need a user:password@ in
  // the proxy URL.
  constexpr unsigned kSingleSignOn = http::kSchemeNegotiate | http::kSchemeNtlm;
  constexpr unsigned kPassword = http::kSchemeBasic | http::kSchemeDigest;
  // Password schemes count as usable only when the URL carried credentials.
  const unsigned usable = f.had_credentials ? kSingleSignOn | kPassword : kSingleSignOn;
  const std::string offered = http::SchemeNames(f.offered);
  // Example: no credentials and a proxy offering only Basic leaves nothing usable, but it offers a
  // password scheme, so the hint asks for credentials in the URL.
  if ((f.offered & usable) == 0) {
    if (!f.had_credentials && (f.offered & kPassword) != 0) {
      return fmt::format(
          "The proxy wants credentials it was not given (it offers {}): put "
          "user:password@ into the proxy URL.",
          offered);
    }
    return fmt::format(
        "The proxy offers only schemes corvish cannot use ({}): ask its "
        "administrator for Basic, Digest, NTLM or Negotiate.",
        offered);
  }
  // A usable scheme was offered and credentials were given, so the proxy refused them.
  if (f.had_credentials) {
    return fmt::format(
        "The proxy refused these credentials ({}): check the user name and "
        "password in the proxy URL.",
        offered);
  }
  // From here on no credentials were given and the proxy offered Negotiate or NTLM; the hint asks
  // for kinit when Negotiate is offered and SingleSignOnName finds no name.
  if ((f.offered & http::kSchemeNegotiate) != 0 && !http::SingleSignOnName()) {
    return "The proxy wants Negotiate and there is no Kerberos ticket: run kinit, or put "
           "user:password@ into the proxy URL.";
  }
  return fmt::format(
      "The proxy refused the logged-in user ({}): check the Kerberos ticket "
      "(klist), or put user:password@ into the proxy URL.",
      offered);
}

// "via proxy.corp.test:3128, Negotiate as alice@CORP.TEST" or "direct".
std::string ViaText(const http::OpenedConnection& c, const http::ProxyRoute& route) {
  // An empty proxy in the opened connection means it went direct; with more than one route entry,
  // direct was one of the entries tried.
  if (c.proxy.empty()) return route.proxies.size() > 1 ? "direct (the route's fallback)" : "direct";
  std::string via = "via " + Excerpt(http::ProxyAddress(c.proxy));
  if (route.proxies.size() > 1) {
    // A 1-based position in the route: the second of three entries reads "(entry 2 of 3)".
    auto at = std::find(route.proxies.begin(), route.proxies.end(), c.proxy);
    via += fmt::format(" (entry {} of {})", at - route.proxies.begin() + 1, route.proxies.size());
  }
  // Scheme 0 means the proxy carried the connection without asking for authentication.
  if (c.scheme == 0) return via + ", no authentication asked";
  via += ", " + http::SchemeNames(c.scheme);
  // The logged-in name is added only for Negotiate or NTLM, and only when NamesProxyUser is false
  // for this proxy URL.
  if ((c.scheme == http::kSchemeNegotiate || c.scheme == http::kSchemeNtlm) &&
      !http::NamesProxyUser(c.proxy)) {
    if (auto who = http::SingleSignOnName()) via += " as " + Excerpt(*who, 80);
  }
  return via;
}

// The route as the report names it: "proxy http://p:3128 (from HTTPS_PROXY)", ...
std::string RouteText(const http::ProxyRoute& route, bool api) {
  // Each route entry, with an empty one shown as "direct" and the others passed through
  // RedactProxyUrl, then joined with ", ".
  auto list = [&] {
    std::vector<std::string> shown;
    for (const auto& p : route.proxies) {
      shown.push_back(p.empty() ? "direct" : Excerpt(http::RedactProxyUrl(p)));
    }
    return fmt::format("{}", fmt::join(shown, ", "));
  };
  switch (route.source) {
    case http::RouteSource::kEnvironment:
      // Names the spelling that supplied the proxy: the upper-case variable when it is set, the
      // lower-case one otherwise.
      return fmt::format("proxy {} (from {})", list(),
                         env::Get("HTTPS_PROXY").empty() ? "https_proxy" : "HTTPS_PROXY");
    case http::RouteSource::kBypassed:
      return "direct (NO_PROXY bypasses the environment's proxy)";
    case http::RouteSource::kSystem:
      return fmt::format("{} {} (from the system settings)",
                         route.proxies.size() > 1 ? "proxies" : "proxy", list());
    // kNone and any value not listed fall through to the direct text below, worded by whether the
    // API hop or the tunnel hop is named.
    case http::RouteSource::kNone:
      break;
  }
  return api ? "direct (no HTTPS_PROXY in the environment, no proxy in the system settings)"
             : "direct (no proxy in the environment or the system settings)";
}

// Connect needs both hops: when one fails and the other hop takes another route, that
// difference is worth a look.
std::string AgreementHint(const Context& ctx, std::string hint) {
  // Only the proxy lists are compared, not where they came from, so two routes from different
  // sources with the same proxies count as agreeing.
  if (ctx.service_route.proxies == ctx.gateway_route.proxies) return hint;
  return hint + fmt::format(
                    " The API hop and the tunnel hop disagree (API: {}; tunnel: {}): "
                    "check NO_PROXY and the system's proxy settings.",
                    RouteText(ctx.service_route, true), RouteText(ctx.gateway_route, false));
}

// Resolves the first hop, which is the proxy's host when the route starts with a proxy and the
// destination otherwise, then opens the connection along the whole route. The route needs at least
// one entry for front(). *hint is written only on failure.
Result<Route> Connect(const std::string& host, std::uint16_t port, const http::ProxyRoute& proxies,
                      std::chrono::milliseconds timeout, std::string* hint) {
  Route route;
  // An empty entry stands for a direct connection.
  const std::string& proxy = proxies.proxies.front();
  std::string first_hop = host;
  if (!proxy.empty()) {
    auto parsed = http::ParseProxyUrl(proxy);
    if (!parsed || parsed->host.empty()) {
      *hint = "Write the proxy setting as scheme://[user:password@]host:port.";
      return Fail("the proxy setting is not a URL");
    }
    first_hop = parsed->host;
    // An IPv6 proxy host comes bracketed; "[fd00::1]" becomes "fd00::1" for the resolver.
    if (first_hop.starts_with('[') && first_hop.ends_with(']')) {
      first_hop = first_hop.substr(1, first_hop.size() - 2);
    }
  }
  auto addresses = Resolve(first_hop, timeout);
  // A failed lookup ends the step only when the route has a single entry; with more entries the
  // opener may still reach the host through another, so the failure is only noted in said and the
  // connection is tried.
  if (!addresses && proxies.proxies.size() == 1) {
    *hint = proxy.empty() ? "Check the host name and this machine's DNS settings; behind a "
                            "corporate network a proxy may be needed (HTTPS_PROXY)."
                          : "Check the proxy's host name and this machine's DNS settings.";
    return Fail(fmt::format("{}{} does not resolve: {}", proxy.empty() ? "" : "proxy host ",
                            Excerpt(first_hop), addresses.error().Text()));
  }
  route.said = addresses ? fmt::format("{}{} -> {}", proxy.empty() ? "" : "proxy host ",
                                       Excerpt(first_hop), JoinAddresses(*addresses))
                         : fmt::format("proxy host {} does not resolve", Excerpt(first_hop));
  // The time covers the connect or proxy tunnel only, not the resolution above.
  auto start = Clock::now();
  auto opened = http::SocketOpener::Along(proxies).Connect(host, port, timeout);
  // The hint depends on the error type: the proxy's own answer, a direct connection refused or
  // unanswered, or a generic tunnel hint.
  if (!opened) {
    if (const auto* proxy_error = opened.error().As<http::ProxyError>()) {
      *hint = ProxyHint(proxy_error->facts(), port);
    } else if (const auto* direct = opened.error().As<http::DirectError>()) {
      *hint = direct->problem() == http::DirectError::Problem::kNoConnection
                  ? "Nothing listens there: check the region (or CORVISH_ENDPOINT)."
                  : "The host does not answer: a firewall may drop the traffic; behind a "
                    "corporate network set HTTPS_PROXY.";
    } else {
      *hint = fmt::format(
          "The proxy did not open the tunnel: check its address and that it allows CONNECT to "
          "port {}.",
          port);
    }
    // The failure keeps what was resolved, followed by the first line of the opener's error.
    return Fail(fmt::format("{}; {}", route.said, Excerpt(FirstLine(opened.error().Text()))));
  }
  // The caller now holds this socket.
  route.fd = opened->socket;
  route.said += fmt::format("; {}; {} {}", ViaText(*opened, proxies),
                            opened->proxy.empty() ? "TCP connect" : "tunnel through the proxy",
                            text::FormatMillis(Clock::now() - start));
  return route;
}

// A name mismatch is worded by hop: the service host comes from the region or CORVISH_ENDPOINT,
// while the gateway host comes from the service's URL. Trust values without their own case get the
// general hint.
std::string TlsHint(Trust trust, bool gateway) {
  switch (trust) {
    case Trust::kUnknownIssuer:
      return "The issuer is not among the trusted roots: a TLS-inspecting proxy may sit in "
             "between; put its CA certificate (PEM) in a file and set SSL_CERT_FILE to it.";
    case Trust::kNameMismatch:
      return gateway ? "The certificate names another host: a TLS-inspecting proxy or a wrong "
                       "endpoint may be answering."
                     : "The certificate names another host: check the region and "
                       "CORVISH_ENDPOINT.";
    case Trust::kOutOfDate:
      return "The certificate is outside its validity: check the local clock.";
    default:
      return "The certificate cannot be verified: check SSL_CERT_FILE and the network path.";
  }
}

// Turns a probe's outcome into a finding; a handshake that did not finish records nothing in ctx.
Finding TlsFinding(Result<TlsFacts> facts, bool gateway, Context& ctx) {
  if (!facts) {
    return Failed(Excerpt(FirstLine(facts.error().Text())),
                  "The TLS handshake did not finish: something between this machine and the "
                  "host (proxy, firewall) may interfere.");
  }
  std::string said = fmt::format("{}; subject {}; issuer {}", facts->version,
                                 Excerpt(facts->subject), Excerpt(facts->issuer));
  // Only the service probe's Date is kept, for CheckClock, which runs after ServiceTls.
  if (!gateway) {
    ctx.service_date = facts->date;
    ctx.service_date_seen = facts->date_seen;
  }
  // Trusted passes, kNotChecked warns because verification was switched off, and every other trust
  // value fails with TlsHint's advice.
  switch (facts->trust) {
    case Trust::kTrusted:
      return Ok(said + "; verified");
    case Trust::kNotChecked:
      return Warn(said + "; not verified (--insecure-conn)",
                  "Verification is off: anyone in between could read the session's traffic "
                  "setup; use it for diagnosis only.");
    default:
      return Failed(said + "; not trusted: " + facts->trust_text, TlsHint(facts->trust, gateway));
  }
}

// The service's refusal as the report shows it: status, code, message, request id.
Finding ServiceFailure(const Error& error, const Context& ctx) {
  // Copied out only for the timeout hint below.
  const std::chrono::milliseconds timeout = ctx.timeout;
  // A proxy error gets the proxy's hint for the service port, plus the note when the two hops take
  // different routes.
  if (const auto* proxy = error.As<http::ProxyError>()) {
    return Failed(Excerpt(FirstLine(error.Text())),
                  AgreementHint(ctx, ProxyHint(proxy->facts(), ctx.service_port)));
  }
  std::string code, message, request_id, status;
  // Code, status, message and request id are gathered here, and the said text is built from them
  // after the branches.
  if (auto* sdk = error.As<runtime::SDKError>()) {
    code = sdk->Code.value_or("");
    if (sdk->StatusCode) status = std::to_string(*sdk->StatusCode);
    if (sdk->Data) {
      // Parsed with exceptions off: malformed data yields a value that is not an object, so
      // nothing is taken from it.
      auto data = nlohmann::json::parse(*sdk->Data, nullptr, false);
      if (data.is_object()) {
        // Both spellings are tried in order, so when both are present the lower-case key's value
        // wins.
        for (const char* key : {"RequestId", "requestId"}) {
          if (data.contains(key) && data[key].is_string())
            request_id = data[key].get<std::string>();
        }
        for (const char* key : {"Message", "message"}) {
          if (data.contains(key) && data[key].is_string()) message = data[key].get<std::string>();
        }
      }
    }
  } else if (const auto* refusal = error.As<orra::ServiceRefusal>()) {
    // An answer that said Success false.
    code = refusal->code();
    // The refusal's code feeds HintForServiceCode like an SDK error's code.
    message = refusal->message();
  } else {
    // Any other error: the timeout hint only for a direct connection that timed out, a generic
    // hint otherwise.
    const auto* direct = error.As<http::DirectError>();
    bool slow = direct && direct->problem() == http::DirectError::Problem::kTimedOut;
    return Failed(Excerpt(FirstLine(error.Text())),
                  slow ? fmt::format("The service did not answer within {}ms: "
                                     "raise --timeout or check the network.",
                                     timeout.count())
                       : "The call did not get a usable answer; run again, and "
                         "quote this line when asking for help.");
  }
  // Example: status 403, code "Forbidden.X", message "no" gives: the service refused with 403:
  // Forbidden.X "no" (request id ...).
  std::string said = "the service refused";
  if (!status.empty()) said += " with " + status;
  if (!code.empty()) said += ": " + Excerpt(code, 80);
  if (!message.empty()) said += " " + Quoted(message);
  if (!request_id.empty()) said += " (request id " + Excerpt(request_id, 80) + ")";
  // An empty code matches no rule and gives "", so the generic hint is used.
  std::string hint = HintForServiceCode(code);
  if (hint.empty())
    hint = "Read the service's message above; quote the request id when asking for help.";
  return Failed(said, hint);
}

// The client comes back even when Init fails; the error goes to *init_error, and both callers
// check it before using the client.
orra::Client NewInitClient(const Context& ctx, std::optional<Error>* init_error) {
  const local::CredentialConfig& c = ctx.credentials;
  orra::Client client =
      orra::NewClient(c.AccessKeyId, c.AccessKeySecret, c.StsToken, ctx.region_id);
  if (auto st = client.Init(); !st) *init_error = st.error();
  return client;
}

// ---- the steps ----

Finding CheckArguments(Context& ctx) {
  // The region must be present and a host label before anything uses it to pick an endpoint.
  if (ctx.region_id.empty()) {
    return Failed("no region: none was given, and the credential file names none",
                  "Give the region id with --region-id, or store it with \"corvish config\".");
  }
  if (!IsHostLabel(ctx.region_id)) {
    return Failed("region " + Quoted(ctx.region_id, 80) + " is not a host label",
                  "Give the region id as the console shows it (letters, digits, '.', '_' and "
                  "'-' only), e.g. --region-id=xx-north-1.");
  }
  if (!IsHostLabel(ctx.instance_id)) {
    return Failed(
        "instance id " + Quoted(ctx.instance_id, 80) + " is not a plain name",
        "Give the instance id as the console shows it (letters, digits, '.', '_' and '-').");
  }
  return Ok(fmt::format("instance {} in region {}", ctx.instance_id, ctx.region_id));
}

Finding CheckCredentials(Context& ctx) {
  // --config-file wins; otherwise the file in the home directory, and without a usable home the
  // step fails.
  std::string path = ctx.config_file;
  if (path.empty()) {
    auto home = local::TryExpandDir("~/.corvishconfig");
    if (!home) {
      return Failed(Excerpt(home.error().Text()), "Set HOME, or name the file with --config-file.");
    }
    path = *home;
  }
  const std::string shown_path = Excerpt(path);
  // Checked in order: exists, regular file, readable; each failure names the path and the system's
  // error text.
  const local::FileFacts facts = local::FactsOf(path);
  if (!facts.exists()) {
    return Failed(fmt::format("{}: {}", shown_path, std::strerror(facts.error)),
                  "Run \"corvish config\" to create it, or name yours with --config-file.");
  }
  if (!facts.regular) {
    return Failed(shown_path + " is not a regular file", "Name the credential file itself.");
  }
  if (!facts.readable()) {
    return Failed(
        fmt::format("{} is not readable: {}", shown_path, std::strerror(facts.read_error)),
        "Make it readable by this user: chmod 600 and the right owner.");
  }
  auto config = local::ReadCredentialFile(path);
  if (!config) {
    // The parser's words may quote the file, and the file holds the secret.
    return Failed(shown_path + " cannot be read as a credential file",
                  "Write it again with \"corvish config\".");
  }
  // Stored even when a key below is missing; GetToken and GetInstance build their clients from it.
  ctx.credentials = *config;
  const local::CredentialConfig& c = *config;
  // The secret and the token are only reported as present or missing; the key id is masked.
  std::string said = fmt::format(
      "{} (mode {:04o}): AccessKeyId {}, AccessKeySecret {}, StsToken {}", shown_path, facts.mode,
      c.AccessKeyId.empty() ? "missing" : MaskKeyId(c.AccessKeyId),
      c.AccessKeySecret.empty() ? "missing" : "present", c.StsToken.empty() ? "none" : "present");
  if (c.AccessKeyId.empty() || c.AccessKeySecret.empty()) {
    return Failed(said, "Run \"corvish config\" to store the access key id and its secret.");
  }
  // Any group or other permission bit warns: mode 0640 leaves 040 and warns, 0600 passes. This
  // comes after the missing-key check, so a file that fails does not also warn.
  if ((facts.mode & 077) != 0) {
    return Warn(said + "; group or others can read it",
                fmt::format("Keep the secret to yourself: chmod 600 {}", shown_path));
  }
  return Ok(said);
}

// Finds the service endpoint for the region, the route the API client would take to it, and opens
// a TCP connection along that route for ServiceTls.
Finding ServiceRoute(Context& ctx) {
  std::string endpoint = orra::EndpointHost(ctx.region_id);
  auto where = SplitHostPort(endpoint);
  if (!where) {
    return Failed("the endpoint " + Quoted(endpoint) + " is not host[:port]",
                  "Correct CORVISH_ENDPOINT.");
  }
  // Kept for ServiceTls and for the proxy hints in ServiceFailure.
  ctx.service_host = where->first;
  ctx.service_port = where->second;
  // The API client's own choice: the environment (bypassed by an exact NO_PROXY entry), else
  // the system's settings.
  auto api_route = http::ApiRouteTo("https", endpoint, http::RuntimeObject{});
  if (!api_route) {
    return Failed("the HTTPS_PROXY setting cannot be used",
                  "Write HTTPS_PROXY as http://[user:password@]host:port.");
  }
  ctx.service_route = *api_route;
  std::string source = RouteText(ctx.service_route, true);
  std::string hint;
  // A failure shows the route's source and the destination before Connect's own text.
  auto route = Connect(ctx.service_host, ctx.service_port, ctx.service_route, ctx.timeout, &hint);
  if (!route) {
    return Failed(fmt::format("{} to {}:{}; {}", source, Excerpt(ctx.service_host),
                              ctx.service_port, route.error().Text()),
                  hint);
  }
  // Handed on to ServiceTls through ctx.
  ctx.service_fd = route->fd;
  return Ok(fmt::format("{} to {}:{}; {}", source, Excerpt(ctx.service_host), ctx.service_port,
                        route->said));
}

// The port is left out of the authority only when it is 443: host "api.x" with port 8443 gives
// "api.x:8443".
Finding ServiceTls(Context& ctx) {
  std::string authority = ctx.service_port == 443
                              ? ctx.service_host
                              : fmt::format("{}:{}", ctx.service_host, ctx.service_port);
  // Takes the socket out of ctx, leaving kNoSocket behind, so ctx no longer refers to it.
  http::NativeSocket fd = std::exchange(ctx.service_fd, http::kNoSocket);
  return TlsFinding(ProbeTls(fd, ctx.service_host, true, authority, ctx.timeout), false, ctx);
}

// Compares the local clock, as it read when the Date header arrived, with that header.
Finding CheckClock(Context& ctx) {
  if (!ctx.service_date) {
    return Warn("the service sent no Date header; the clock was not compared", "");
  }
  auto date = ParseHttpDate(*ctx.service_date);
  if (!date) {
    return Warn("the service's Date header " + Quoted(*ctx.service_date, 80) + " does not parse",
                "");
  }
  // In whole seconds: a Date centuries away fits there, not in the clock's nanoseconds.
  std::chrono::seconds skew =
      std::chrono::floor<std::chrono::seconds>(ctx.service_date_seen) - *date;
  // The size of the difference; its sign is kept in skew to say ahead or behind.
  auto size = skew < 0s ? -skew : skew;
  // Beyond a year the figure tells nothing more (and FormatDuration counts nanoseconds).
  constexpr std::chrono::seconds kMaxShown = std::chrono::hours(24 * 365);
  // Example: a Date two years off reads "more than" a year, not the full figure.
  std::string figure = size > kMaxShown ? "more than " + text::FormatDuration(kMaxShown)
                                        : text::FormatDuration(size);
  // A difference of up to one second counts as agreement, since an HTTP Date counts whole seconds.
  std::string said = size <= 1s ? "the local clock agrees with the service's Date"
                                : fmt::format("the local clock is {} {} the service's", figure,
                                              skew > 0s ? "ahead of" : "behind");
  // Exactly five minutes still passes; anything more warns.
  if (size > kClockSkewWarning) {
    return Warn(said + "; signed requests will be refused",
                "Set the clock right (enable network time synchronisation).");
  }
  return Ok(said);
}

// The token is kept in ctx for Upgrade; the report shows only its length.
Finding GetToken(Context& ctx) {
  std::optional<Error> init_error;
  orra::Client client = NewInitClient(ctx, &init_error);
  if (init_error) {
    return Failed("the API client cannot start: " + Excerpt(FirstLine(init_error->Text())),
                  "Check the credential file and the CORVISH_* settings.");
  }
  // The token is asked for the lifetime orra::kTokenExpireTime.
  auto token = client.GetToken(ctx.instance_id, orra::kTokenExpireTime);
  if (!token) return ServiceFailure(token.error(), ctx);
  ctx.token = *token;
  return Ok(fmt::format("an access token was issued ({} characters, not shown)", token->size()));
}

// Looks the instance up the way connect does, reports its status and name, and keeps its tunnel
// URL for the gateway steps.
Finding GetInstance(Context& ctx) {
  std::optional<Error> init_error;
  orra::Client client = NewInitClient(ctx, &init_error);
  // A client that cannot start gets its error text and no hint here.
  if (init_error) return Failed(Excerpt(FirstLine(init_error->Text())), "");
  // As connect does: the older version knows instances the current one may not.
  auto instance = orra::LookUpInstance(client, ctx.instance_id);
  if (!instance) {
    // The report shows the older version's own error, as the service gave it.
    const auto* failure = instance.error().As<orra::LookupFailure>();
    // Without a recorded cause there is no service answer to show.
    if (!failure || !failure->cause()) {
      return Failed("the service answered without an instance record", "");
    }
    const Error& cause = *failure->cause();
    // A failure while starting a client shows its text; any later failure is shown as the
    // service's refusal.
    if (failure->stage() == orra::LookupFailure::Stage::kInit) {
      return Failed(Excerpt(FirstLine(cause.Text())), "");
    }
    return ServiceFailure(cause, ctx);
  }
  const auto& [status, name, url, legacy] = *instance;
  // The flag from the lookup says which API version answered.
  const char* api = legacy ? "legacy API 2021-02-26" : "API 2022-01-01";
  std::string said = fmt::format("{}: status {}", api, Excerpt(status.value_or("unknown"), 40));
  if (name && !name->empty()) said += ", name " + Quoted(*name, 80);
  // An empty tunnel URL ends the step, since every gateway step after this one needs it.
  ctx.tunnel_url = tunnel::GetProxyUrl(url);
  if (ctx.tunnel_url.empty()) {
    return Failed(said + "; no web IDE URL",
                  "The instance offers no web IDE yet: wait until it is Running, then retry.");
  }
  said += "; tunnel " + Excerpt(ctx.tunnel_url, 120);
  // Only a known status other than Running warns; an absent status does not.
  if (status && *status != "Running") {
    return Warn(said, "The instance is not Running: start it in the console first.");
  }
  return Ok(said);
}

// Parses the tunnel URL, picks the dialer's route to the gateway and opens a TCP connection along
// it for GatewayTls.
Finding GatewayRoute(Context& ctx) {
  auto url = tunnel::ParseWebsocketUrl(ctx.tunnel_url);
  if (!url) {
    return Failed(Quoted(ctx.tunnel_url, 120) + " is no websocket URL",
                  "The service gave an unusual web IDE URL; report it with this output.");
  }
  // The dialer's own choice: the environment (its bypass list weighed against the gateway),
  // else the system's settings.
  ctx.gateway_route = http::TunnelRouteTo(url->host, url->port);
  std::string source = RouteText(ctx.gateway_route, false);
  std::string hint;
  auto route = Connect(url->host, url->port, ctx.gateway_route, ctx.timeout, &hint);
  std::string to = fmt::format("{} to {}:{}", source, Excerpt(url->host), url->port);
  // Failure here also notes when the API hop and the tunnel hop take different routes.
  if (!route) return Failed(to + "; " + route.error().Text(), AgreementHint(ctx, hint));
  if (!url->tls) {
    http::CloseSocket(route->fd);
    return Warn(to + "; " + route->said + "; plain ws://, no TLS",
                "The tunnel would travel unencrypted; report this URL.");
  }
  ctx.gateway_fd = route->fd;
  return Ok(to + "; " + route->said);
}

// Takes the socket out of ctx as ServiceTls does.
Finding GatewayTls(Context& ctx) {
  http::NativeSocket fd = std::exchange(ctx.gateway_fd, http::kNoSocket);
  if (fd == http::kNoSocket) return Ok("not used (ws://)");
  // A socket is only present after GatewayRoute parsed this same URL, so the URL is parsed again
  // here.
  auto url = tunnel::ParseWebsocketUrl(ctx.tunnel_url);
  return TlsFinding(ProbeTls(fd, url->host, !ctx.insecure, std::nullopt, ctx.timeout), true, ctx);
}

// The connect path's own opener, remembering the socket so a silent read can be cut short.
class RememberingOpener final : public http::SocketOpener {
 public:
  // An opener along the gateway route that also writes each socket it opens into *fd, which
  // Upgrade points at ctx.session_fd.
  RememberingOpener(const http::ProxyRoute& route, http::NativeSocket* fd)
      : SocketOpener(SocketOpener::Along(route)), fd_(fd) {}
  Result<http::NativeSocket> Open(const std::string& host, std::uint16_t port,
                                  std::chrono::milliseconds timeout) const override {
    auto fd = SocketOpener::Open(host, port, timeout);
    // Only a successful open is recorded, and a later open overwrites an earlier one.
    if (fd) *fd_ = *fd;
    return fd;
  }

 private:
  // Points into the Context, which outlives the opener made in Upgrade.
  http::NativeSocket* fd_;
};

// Example: 401 or 403 points at the token, 404 at the tunnel, 502 at readiness, and anything else,
// such as 400, at a proxy that may not pass websockets.
std::string UpgradeHint(int status) {
  if (status == 401 || status == 403) {
    return "The gateway refused the access token: run again (tokens are short-lived); if it "
           "persists, the key may not reach this instance.";
  }
  if (status == 404) return "The gateway knows no such tunnel: the instance may not be running.";
  if (status >= 500) return "The gateway or the instance is not ready: wait a minute and retry.";
  return "The gateway did not accept the websocket: a proxy in between may not pass it.";
}

// Opens the websocket with the token from GetToken along the gateway route; the session goes to
// ctx for SshBanner, and its socket is recorded so SshBanner can cut a silent read.
Finding Upgrade(Context& ctx) {
  RememberingOpener opener(ctx.gateway_route, &ctx.session_fd);
  tunnel::DialOptions options;
  options.insecure = ctx.insecure;
  options.handshake_timeout = ctx.timeout;
  auto session = tunnel::Dial(ctx.tunnel_url, ctx.token, opener, options);
  if (!session) {
    const tunnel::DialFailure& f = session.error();
    // No HTTP response means the dial failed before the gateway answered, so only the error text
    // is shown.
    if (!f.response) {
      return Failed(Excerpt(FirstLine(f.error.Text())),
                    "The websocket did not open: see the steps above for the route.");
    }
    // The gateway's status line and body are shown, and the numeric status picks the hint.
    std::string said = "the gateway answered " + Excerpt(f.response->status_text, 80);
    if (!f.response->body.empty()) said += ": " + Quoted(f.response->body, 120);
    return Failed(said, UpgradeHint(f.response->status));
  }
  // Held in a shared_ptr so SshBanner's reader thread can share it.
  ctx.session = std::make_shared<tunnel::Session>(std::move(*session));
  return Ok("101 Switching Protocols");
}

// What ReadBanner collected: at most kMaxBannerBytes bytes, and why the tunnel ended if it did.
struct Banner {
  std::string bytes;
  std::optional<std::string> ended;  // why the tunnel ended, if it did
};

// Reads until a complete "SSH-" line, the byte limit, or the end.
Banner ReadBanner(tunnel::Session& session) {
  // An SSH server may send other lines before its identification line, so every complete line is
  // checked, not only the first.
  Banner b;
  for (;;) {
    auto piece = session.Receive();
    if (!piece) {
      b.ended = piece.error().Text();
      return b;
    }
    // Only what fits under the limit is kept, but the whole piece is consumed so the next Receive
    // moves on.
    std::size_t n = std::min(piece->bytes.size(), kMaxBannerBytes - b.bytes.size());
    b.bytes.append(piece->bytes.data(), n);
    session.Consume(piece->bytes.size());
    // After each piece the complete lines are checked from the start; a complete line beginning
    // "SSH-" ends the read, while an unfinished one waits for more bytes.
    for (std::size_t at = 0;;) {
      auto eol = b.bytes.find('\n', at);
      if (eol == std::string::npos) break;
      if (b.bytes.compare(at, 4, "SSH-") == 0) return b;
      at = eol + 1;
    }
    // At the limit the read stops whether or not a banner line came.
    if (b.bytes.size() >= kMaxBannerBytes) return b;
  }
}

// Reads the banner on a separate thread so the wait can be bounded by ctx.timeout, then closes the
// session and picks the identification line from the bytes that came.
Finding SshBanner(Context& ctx) {
  // The session is taken out of ctx and shared with the reader thread's lambda.
  auto session = std::exchange(ctx.session, nullptr);
  std::packaged_task<Banner()> task([session] { return ReadBanner(*session); });
  auto result = task.get_future();
  std::jthread reader(std::move(task));
  // Waits at most the timeout for the reader to finish.
  bool in_time = result.wait_for(ctx.timeout) == std::future_status::ready;
  // Cutting the socket ends the read at once; the session then goes away cleanly.
  if (!in_time) http::ShutdownSocket(ctx.session_fd);
  // Blocks until the reader returns, which after the shutdown above it does.
  Banner banner = result.get();
  reader.join();
  (void)session->Close(1s);

  // Searched again, including an unfinished last line, so a banner cut at the byte limit is still
  // found; anything from a carriage return on is dropped.
  std::string line;
  for (std::size_t at = 0; at < banner.bytes.size();) {
    auto eol = banner.bytes.find('\n', at);
    std::string_view one(banner.bytes.data() + at,
                         (eol == std::string::npos ? banner.bytes.size() : eol) - at);
    if (one.starts_with("SSH-")) {
      line = std::string(one.substr(0, one.find('\r')));
      break;
    }
    if (eol == std::string::npos) break;
    at = eol + 1;
  }
  // 255 characters is the longest identification line SSH allows.
  if (!line.empty()) return Ok(Quoted(line, 255));
  // No bytes at all: either the wait ran out, or the tunnel ended and its reason is shown.
  if (banner.bytes.empty()) {
    if (!in_time) {
      return Failed(fmt::format("no bytes from the instance within {}ms", ctx.timeout.count()),
                    "The instance's SSH server does not speak: check that sshd runs on the "
                    "instance and listens on port 22.");
    }
    return Failed(
        "the tunnel ended before the instance spoke: " + Excerpt(banner.ended.value_or("")),
        "The instance closed the connection: check that sshd runs on the instance.");
  }
  // Bytes came, but no line began with "SSH-".
  return Failed(
      "the instance answered " + Quoted(banner.bytes, 80) + ", which is no SSH identification",
      "Something other than an SSH server answers on the instance's port 22.");
}

}  // namespace

// At most max characters of s, as text::Shown renders them without escaping.
std::string Excerpt(std::string_view s, std::size_t max) {
  return text::Shown(s, text::Escaping::kNone, max);
}

// ForTerminal in the report leaves double quotes as they are, so these marks stay visible while
// the text between them is escaped.
std::string Quoted(std::string_view s, std::size_t max) { return '"' + Excerpt(s, max) + '"'; }

// Ids of 12 or more characters show their first and last four, ids of 8 to 11 show two and two,
// and shorter ones are masked entirely: a 16-character id hides 8 characters.
std::string MaskKeyId(std::string_view id) {
  if (id.size() >= 12)
    return fmt::format("{}****{}", Excerpt(id.substr(0, 4)), Excerpt(id.substr(id.size() - 4)));
  if (id.size() >= 8)
    return fmt::format("{}****{}", Excerpt(id.substr(0, 2)), Excerpt(id.substr(id.size() - 2)));
  return "****";
}

// 253 characters is the longest DNS name; the characters themselves are checked by
// text::IsPlainName.
bool IsHostLabel(std::string_view s) { return s.size() <= 253 && text::IsPlainName(s); }

// The first rule whose prefix starts the code wins: "Forbidden.X" gets the permission hint.
std::string HintForServiceCode(std::string_view code) {
  struct Rule {
    std::string_view prefix;
    std::string_view hint;
  };
  static constexpr Rule kRules[] = {
      {"InvalidAccessKeyId",
       "The service does not know this access key id: check AccessKeyId "
       "in the credential file (\"corvish config\" writes it)."},
      {"SignatureDoesNotMatch",
       "The signature does not match: check AccessKeySecret in the "
       "credential file, and the local clock."},
      {"IncompleteSignature",
       "The signature does not match: check AccessKeySecret in the "
       "credential file, and the local clock."},
      {"InvalidTimeStamp", "The service refuses the request time: set the local clock right."},
      {"InvalidSecurityToken",
       "The security token is wrong or expired: store a fresh StsToken "
       "with \"corvish config\"."},
      {"InstanceNotFound",
       "Check the instance id and the region: the instance is looked up in "
       "that region only."},
      {"Forbidden",
       "The key lacks permission for this instance: ask for access to it in the "
       "instance service."},
      {"NoPermission",
       "The key lacks permission for this instance: ask for access to it in "
       "the instance service."},
  };
  for (const Rule& rule : kRules) {
    if (code.starts_with(rule.prefix)) return std::string(rule.hint);
  }
  // Any other code containing "NotFound", such as "Region.NotFound", gets the general hint; an
  // empty code gets "".
  if (code.find("NotFound") != std::string_view::npos) {
    return "Check the instance id and the region.";
  }
  return "";
}

// The order matters, since steps pass state through Context: ServiceRoute's socket goes to
// ServiceTls, whose Date feeds CheckClock; the token goes to Upgrade; the tunnel URL feeds the
// gateway steps; GatewayRoute's route and socket go to GatewayTls and Upgrade; and Upgrade's
// session goes to SshBanner.
const std::vector<Step>& Steps() {
  static const std::vector<Step> kSteps = {
      {"arguments", CheckArguments},   {"credentials", CheckCredentials},
      {"service route", ServiceRoute}, {"service tls", ServiceTls},
      {"clock", CheckClock},           {"token", GetToken},
      {"instance", GetInstance},       {"gateway route", GatewayRoute},
      {"gateway tls", GatewayTls},     {"websocket", Upgrade},
      {"ssh banner", SshBanner},
  };
  return kSteps;
}

}  // namespace corvish::doctor
