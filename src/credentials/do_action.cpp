/*
 * Sends one credential request and returns its body. SplitUrl takes the host and request URI from
 * the URL. doAction builds the headers and logs the request, then sends it on a client set up from
 * the Runtime. It logs the response with secret members masked and fails on any status but 200.
 */
#include "credentials/do_action.h"

#include <fmt/format.h>

#include "common/env.h"
#include "common/text.h"
#include "credentials/debug_log.h"
#include "credentials/mask.h"
#include "http/http_client.h"
#include "runtime/sdk_error.h"
#include "runtime/utf8.h"

namespace corvish::credentials {

namespace {

struct UrlParts {
  std::string host;        // host[:port]
  std::string requestUri;  // path and query, "/" at least
};

// Only what the exchange needs from the URL: its host and request URI.
Result<UrlParts> SplitUrl(const std::string& url) {
  auto scheme_end = url.find("://");
  std::string scheme =
      scheme_end == std::string::npos ? "" : text::ToLower(url.substr(0, scheme_end));
  // A URL without "://" gets an empty scheme and fails here, so host_start below is never built on
  // npos.
  if (scheme != "http" && scheme != "https") {
    return Fail(fmt::format("parse {}: unsupported protocol scheme", text::Quote(url)));
  }
  size_t host_start = scheme_end + 3;
  size_t path_start = url.find_first_of("/?#", host_start);
  UrlParts parts;
  parts.host = url.substr(
      host_start, path_start == std::string::npos ? std::string::npos : path_start - host_start);
  if (parts.host.empty())
    return Fail(fmt::format("parse {}: no host in the URL", text::Quote(url)));
  std::string rest = path_start == std::string::npos ? "" : url.substr(path_start);
  if (auto hash = rest.find('#'); hash != std::string::npos) rest.resize(hash);
  parts.requestUri = rest.empty() || rest[0] != '/' ? "/" + rest : rest;
  return parts;
}

}  // namespace

Result<std::string> doAction(CommonRequest& request, const Runtime& runtime) {
  auto url = SplitUrl(request.URL);
  if (!url) return Fail(url.error());

  http::HttpRequest out;
  out.method = request.Method;
  out.url = request.URL;
  // A set Domain replaces the URL's host in the Host header, while out.url keeps the full URL.
  std::string host = request.Domain.empty() ? url->host : request.Domain;
  out.headers.emplace_back("Host", host);
  debugLog(fmt::format("> {} {} HTTP/1.1", request.Method, url->requestUri));
  debugLog(fmt::format("> Host: {}", host));
  for (const auto& [name, value] : request.Headers) {
    // Empty header values are neither sent nor logged.
    if (value.empty()) continue;
    if (text::EqualsIgnoreCase(name, "Host")) {
      // This relies on the Host header being pushed first, above; if several Host headers are
      // given, the last one wins.
      out.headers.front().second = value;  // one Host header on the wire
    } else {
      out.headers.emplace_back(name, value);
    }
    debugLog(fmt::format("> {}: {}", name, value));
  }
  debugLog(">");

  // A client of its own: nothing pooled between exchanges, and no proxy from the
  // environment, only the one configured for this credential.
  http::Transport transport;
  transport.proxy = runtime.Proxy;
  // Runtime timeouts are in seconds; the transport and client take milliseconds.
  transport.connect_timeout_ms = runtime.ConnectTimeout * 1000;
  if (auto ca = env::Lookup("SSL_CERT_FILE"); ca && !ca->empty()) transport.ca_file = *ca;
  http::HttpClient client;
  client.Configure(std::move(transport), runtime.ReadTimeout * 1000);
  auto response = client.Do(out);
  if (!response) return Fail(response.error());

  debugLog(fmt::format("< HTTP/1.1 {}", response->status));
  for (const auto& [name, values] : response->headers) {
    std::string joined;
    // The values of one header are logged joined with no separator.
    for (const auto& v : values) joined += v;
    debugLog(fmt::format("< {}: {}", name, joined));
  }
  debugLog("<");

  CommonResponse answer;
  answer.httpStatus = static_cast<int>(response->status_code);
  for (const auto& [name, values] : response->headers) answer.httpHeaders[name] = values;
  answer.httpContentBytes = response->body;
  answer.httpContentString = response->body;
  // The body reaches the debug channel only after masking.
  debugLog(MaskSecretMembers(answer.httpContentString));

  if (answer.GetHTTPStatus() != 200) {
    // The body in the error text is masked and cut to kMaxShownFieldBytes.
    return Fail(fmt::format("httpStatus: {}, message = {}", answer.GetHTTPStatus(),
                            runtime::CutForMessage(MaskSecretMembers(answer.GetHTTPContentString()),
                                                   runtime::kMaxShownFieldBytes)));
  }
  return answer.httpContentBytes;
}

}  // namespace corvish::credentials
