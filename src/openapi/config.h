#pragma once
// The caller's configuration of an API client. Init copies it into the Client; later
// changes to the record do not reach the client (the credential object is shared).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "credentials/credential.h"
#include "runtime/model.h"

namespace corvish::openapi {

struct Config : runtime::Model {
  using Str = std::optional<std::string>;
  using Int = std::optional<std::int64_t>;

  CORVISH_FIELD(AccessKeyId, Str)
  CORVISH_FIELD(AccessKeySecret, Str)
  CORVISH_FIELD(SecurityToken, Str)
  CORVISH_FIELD(Protocol, Str)
  CORVISH_FIELD(Method, Str)
  CORVISH_FIELD(RegionId, Str)
  CORVISH_FIELD(ReadTimeout, Int)     // milliseconds
  CORVISH_FIELD(ConnectTimeout, Int)  // unit per connection kind (see http)
  CORVISH_FIELD(HttpProxy, Str)
  CORVISH_FIELD(HttpsProxy, Str)
  // A ready credential, used when no access key pair is configured. Shared, not copied;
  // not part of the record's text forms.
  CORVISH_FIELD(Credential, std::shared_ptr<credentials::Credential>)
  CORVISH_FIELD(Endpoint, Str)
  CORVISH_FIELD(NoProxy, Str)
  CORVISH_FIELD(MaxIdleConns, Int)
  CORVISH_FIELD(Network, Str)
  CORVISH_FIELD(UserAgent, Str)
  CORVISH_FIELD(Suffix, Str)
  CORVISH_FIELD(Socks5Proxy, Str)
  CORVISH_FIELD(Socks5NetWork, Str)
  CORVISH_FIELD(EndpointType, Str)
  CORVISH_FIELD(OpenPlatformEndpoint, Str)
  CORVISH_FIELD(Type, Str)  // written by Init
  CORVISH_FIELD(SignatureVersion, Str)
  CORVISH_FIELD(SignatureAlgorithm, Str)

  const runtime::FieldTable& Fields() const override;
};

}  // namespace corvish::openapi
