/*
 * Describes Config's fields for the runtime's text forms. Each field gets the same lower camel
 * case name in JSON and XML and is marked OmitEmpty.
 */
#include "openapi/config.h"

namespace corvish::openapi {

// JSON and XML names are the same lower camel case names.
#define CORVISH_CONFIG_F(m, name) CORVISH_F(m).Json(name).Xml(name).OmitEmpty()

const runtime::FieldTable& Config::Fields() const {
  using Self = Config;
  // Built once, on the first call, as a function-local static that every Config shares; the
  // language makes that first build thread-safe. Credential has no entry, so it stays out of the
  // text forms, while Type has one, so the kind Init writes there shows up.
  static const runtime::FieldTable table{
      "Config",
      {
          CORVISH_CONFIG_F(AccessKeyId, "accessKeyId"),
          CORVISH_CONFIG_F(AccessKeySecret, "accessKeySecret"),
          CORVISH_CONFIG_F(SecurityToken, "securityToken"),
          CORVISH_CONFIG_F(Protocol, "protocol"),
          CORVISH_CONFIG_F(Method, "method"),
          CORVISH_CONFIG_F(RegionId, "regionId"),
          CORVISH_CONFIG_F(ReadTimeout, "readTimeout"),
          CORVISH_CONFIG_F(ConnectTimeout, "connectTimeout"),
          CORVISH_CONFIG_F(HttpProxy, "httpProxy"),
          CORVISH_CONFIG_F(HttpsProxy, "httpsProxy"),
          CORVISH_CONFIG_F(Endpoint, "endpoint"),
          CORVISH_CONFIG_F(NoProxy, "noProxy"),
          CORVISH_CONFIG_F(MaxIdleConns, "maxIdleConns"),
          CORVISH_CONFIG_F(Network, "network"),
          CORVISH_CONFIG_F(UserAgent, "userAgent"),
          CORVISH_CONFIG_F(Suffix, "suffix"),
          CORVISH_CONFIG_F(Socks5Proxy, "socks5Proxy"),
          CORVISH_CONFIG_F(Socks5NetWork, "socks5NetWork"),
          CORVISH_CONFIG_F(EndpointType, "endpointType"),
          CORVISH_CONFIG_F(OpenPlatformEndpoint, "openPlatformEndpoint"),
          CORVISH_CONFIG_F(Type, "type"),
          CORVISH_CONFIG_F(SignatureVersion, "signatureVersion"),
          CORVISH_CONFIG_F(SignatureAlgorithm, "signatureAlgorithm"),
      }};
  // The table lives until the program ends, so the reference stays valid.
  return table;
}

}  // namespace corvish::openapi
