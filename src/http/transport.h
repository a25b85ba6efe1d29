#pragma once
// The HTTP layer: one exchange on libcurl. A transport is the fixed part of a client's
// configuration (proxy, TLS, timeouts, local address); an HttpClient owns one and keeps
// its connections open for reuse between calls, from any number of threads.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"
#include "http/runtime_object.h"

namespace corvish::http {

// One exchange as the wire sees it. Header names are sent exactly as written.
struct HttpRequest {
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool has_body = false;
};

struct HttpResponse {
  int64_t status_code = 0;
  std::string status;  // "200 OK"
  // Canonical names (Content-Type) in order of first arrival, with all their values.
  std::vector<std::pair<std::string, std::vector<std::string>>> headers;
  std::string body;
};

// A client's send operation.
using SendFunc = std::function<Result<HttpResponse>(const HttpRequest&)>;

struct Transport {
  std::string proxy;      // empty: direct (the proxy environment is not consulted by curl)
  std::string pre_proxy;  // SOCKS5 in front of the HTTP proxy
  // With a SOCKS5 proxy in front, the HTTP proxy's credentials travel in this header
  // (empty: none), so that the SOCKS5 credentials are never offered to the HTTP proxy.
  std::optional<std::string> proxy_authorization;
  bool ignore_ssl = false;
  std::string client_cert;  // PEM, with client_key
  std::string client_key;
  std::optional<std::string> ca;       // PEM roots replacing the system's
  std::optional<std::string> ca_file;  // SSL_CERT_FILE
  int64_t connect_timeout_ms = 0;      // 0: none
  std::string local_addr;
  long ip_resolve = 0;  // CURL_IPRESOLVE_*
};

// Builds the transport for the first request of a client; `protocol` and `domain` as
// DoRequest normalised them.
Result<Transport> getHttpTransport(const std::string& protocol, const std::string& domain,
                                   const RuntimeObject& runtime);

// "Content-Type" from "content-type"; names with other than token characters stay unchanged.
std::string CanonicalHeaderName(std::string_view name);

// A method must be a non-empty token.
Status ValidateMethod(const std::string& method);

// Names must be tokens; values must not hold control characters (no header injection).
Status ValidateHeader(const std::string& name, const std::string& value);

class HttpClient {
 public:
  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Installed once, before the client is shared.
  void Configure(Transport transport, int64_t timeout_ms);

  // Thread-safe. A failed exchange gives the layer's error text (the cause only).
  Result<HttpResponse> Do(const HttpRequest& request);

  // New connections opened so far (reuse shows as a count below the number of calls).
  int64_t ConnectionsOpened() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvish::http
