#pragma once
// The generic API client: every product client is this Client with its operations added.
// Init takes over a Config, CheckConfig insists on an endpoint when the product has no
// endpoint rule, and CallApi sends one call in the style the configuration selects
// (signature-v3 unless the signature algorithm is exactly "v2", then ROA JSON, ROA form
// or RPC by the operation's style).
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "common/error.h"
#include "credentials/credential.h"
#include "http/runtime_options.h"
#include "openapi/config.h"
#include "openapi/params.h"
#include "runtime/value.h"

namespace corvish::openapi {

// A request-gateway plug-in slot; carried for product clients, not called by the core.
class GatewayPlugin {
 public:
  virtual ~GatewayPlugin() = default;
};

// The result of a call: {"body": decoded body, "headers": response headers}.
using CallResult = runtime::Map;

class Client {
 public:
  using Str = std::optional<std::string>;
  using Int = std::optional<std::int64_t>;

  Str Endpoint;  // host of every request; set by Init, then by the product's endpoint choice
  Str RegionId;
  Str Protocol;  // overrides each operation's protocol when set
  Str Method;
  Str UserAgent;
  Str EndpointRule;  // set by the product client
  std::optional<std::map<std::string, std::string>> EndpointMap;
  Str Suffix;
  Int ReadTimeout;
  Int ConnectTimeout;
  Str HttpProxy;
  Str HttpsProxy;
  Str Socks5Proxy;
  Str Socks5NetWork;
  Str NoProxy;
  Str Network;
  Str ProductId;
  Int MaxIdleConns;
  Str EndpointType;
  Str OpenPlatformEndpoint;
  std::shared_ptr<credentials::Credential> Credential;
  Str SignatureVersion;
  Str SignatureAlgorithm;
  // Taken, and cleared, by the next RPC-style request: not safe to share between threads
  // while set.
  std::optional<std::map<std::string, std::string>> Headers;
  std::shared_ptr<GatewayPlugin> Spi;

  // Where back-off waits go (seconds); the runtime's Sleep unless a test replaces it.
  std::function<void(std::int64_t)> Sleeper;

  // Takes over `config` (null: absent). Overwrites config->Type with the credential kind
  // it builds from an access key pair.
  Status Init(Config* config);
  Status CheckConfig(const Config& config) const;

  // Set, empty strings when the client has no credential.
  Result<std::string> GetAccessKeyId();
  Result<std::string> GetAccessKeySecret();
  Result<std::string> GetSecurityToken();
  std::string GetBearerToken();
  std::string GetType();

  // `params` null: absent.
  Result<CallResult> CallApi(const Params* params, const OpenApiRequest& request,
                             const http::RuntimeOptions& runtime);

  // Signature-v3 style.
  Result<CallResult> DoRequest(const Params& params, const OpenApiRequest& request,
                               const http::RuntimeOptions& runtime);
  // ROA style with a JSON body.
  Result<CallResult> DoROARequest(const Str& action, const Str& version, const Str& protocol,
                                  const Str& method, const Str& authType, const Str& pathname,
                                  const Str& bodyType, const OpenApiRequest& request,
                                  const http::RuntimeOptions& runtime);
  // ROA style with a form body.
  Result<CallResult> DoROARequestWithForm(const Str& action, const Str& version,
                                          const Str& protocol, const Str& method,
                                          const Str& authType, const Str& pathname,
                                          const Str& bodyType, const OpenApiRequest& request,
                                          const http::RuntimeOptions& runtime);
  // RPC style: everything in the query of "/".
  Result<CallResult> DoRPCRequest(const Str& action, const Str& version, const Str& protocol,
                                  const Str& method, const Str& authType, const Str& bodyType,
                                  const OpenApiRequest& request,
                                  const http::RuntimeOptions& runtime);
};

// `defaultValue` when `inputValue` is absent, a null reference or an empty text (an
// entry of a decoded JSON body that is missing, null or ""); else `inputValue`.
runtime::Value DefaultAny(const runtime::Value& inputValue, const runtime::Value& defaultValue);

}  // namespace corvish::openapi
