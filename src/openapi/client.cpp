/*
 * Sets up the generic client from a Config and hands out its credential's values. Init builds a
 * credential from a complete access key pair or takes the config's ready one, then copies the
 * connection settings. The accessors forward to that credential and yield empty strings when there
 * is none, so request code can read keys without a null check.
 */
#include "openapi/client.h"

#include "credentials/config.h"
#include "runtime/sdk_error.h"

namespace corvish::openapi {

namespace {

// Errors carry the SDK code ParameterMissing, so callers can tell them apart by code.
Error ParameterMissing(const char* message) {
  return runtime::NewSDKError(runtime::Map{{"code", "ParameterMissing"}, {"message", message}});
}

// Unset and "" count alike.
bool NonEmpty(const std::optional<std::string>& s) { return s && !s->empty(); }

}  // namespace

Status Client::Init(Config* config) {
  if (!config) return Fail(ParameterMissing("'config' can not be unset"));
  // Only a complete pair builds a credential, and the config's ready Credential is then ignored. A
  // non-empty token makes the kind "sts", so id "id", secret "s" and token "" give "access_key".
  if (NonEmpty(config->AccessKeyId) && NonEmpty(config->AccessKeySecret)) {
    config->Type = NonEmpty(config->SecurityToken) ? "sts" : "access_key";
    credentials::Config credentialConfig;
    credentialConfig.AccessKeyId = config->AccessKeyId;
    credentialConfig.Type = config->Type;
    credentialConfig.AccessKeySecret = config->AccessKeySecret;
    credentialConfig.SecurityToken = config->SecurityToken;
    auto credential = credentials::NewCredential(credentialConfig);
    if (!credential) return Fail(credential.error());
    Credential = *credential;
  } else if (config->Credential) {
    Credential = config->Credential;
  }
  // Each setting is copied whether set or not, so an unset field clears the client's value;
  // OpenPlatformEndpoint and Type are not copied.
  Endpoint = config->Endpoint;
  EndpointType = config->EndpointType;
  Network = config->Network;
  Suffix = config->Suffix;
  Protocol = config->Protocol;
  Method = config->Method;
  RegionId = config->RegionId;
  UserAgent = config->UserAgent;
  ReadTimeout = config->ReadTimeout;
  ConnectTimeout = config->ConnectTimeout;
  HttpProxy = config->HttpProxy;
  HttpsProxy = config->HttpsProxy;
  NoProxy = config->NoProxy;
  Socks5Proxy = config->Socks5Proxy;
  Socks5NetWork = config->Socks5NetWork;
  MaxIdleConns = config->MaxIdleConns;
  SignatureVersion = config->SignatureVersion;
  SignatureAlgorithm = config->SignatureAlgorithm;
  return {};
}

Status Client::CheckConfig(const Config& config) const {
  // Only the client's own EndpointRule lets the config leave out an endpoint; unset and empty fail
  // alike.
  if (!NonEmpty(EndpointRule) && !NonEmpty(config.Endpoint)) {
    return Fail(ParameterMissing("'config.endpoint' can not be empty"));
  }
  return {};
}

// A credential's error passes through unchanged.
Result<std::string> Client::GetAccessKeyId() {
  if (!Credential) return std::string();
  return Credential->GetAccessKeyId();
}

Result<std::string> Client::GetAccessKeySecret() {
  if (!Credential) return std::string();
  return Credential->GetAccessKeySecret();
}

Result<std::string> Client::GetSecurityToken() {
  if (!Credential) return std::string();
  return Credential->GetSecurityToken();
}

std::string Client::GetBearerToken() { return Credential ? Credential->GetBearerToken() : ""; }

std::string Client::GetType() { return Credential ? Credential->GetType() : ""; }

runtime::Value DefaultAny(const runtime::Value& inputValue, const runtime::Value& defaultValue) {
  // A null model reference counts as unset; false, 0 and empty maps or lists do not.
  const bool unset = inputValue.IsAbsent() || (inputValue.IsModel() && !inputValue.AsModel()) ||
                     (inputValue.IsString() && inputValue.AsString()->empty());
  return unset ? defaultValue : inputValue;
}

}  // namespace corvish::openapi
