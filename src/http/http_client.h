#pragma once
// The HTTP layer: one exchange on libcurl. An HttpClient owns a transport and keeps its
// connections open for reuse between calls, from any number of threads.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"
#include "http/transport_settings.h"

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

// The largest answer body taken in. Service answers are a few KiB. Decoding goes through
// dynamic values and their JSON form, which hold a body several times over for a moment, so
// the cap keeps a process that meets the largest answer taken under 32 MiB.
inline constexpr size_t kMaxAnswerBodyBytes = size_t{2} << 20;

// A client's send operation.
using SendFunc = std::function<Result<HttpResponse>(const HttpRequest&)>;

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
