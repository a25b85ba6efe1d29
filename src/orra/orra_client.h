#pragma once
// The two instance service clients the connect session uses: Client (API version
// 2022-01-01: token and instance) and LegacyClient (2021-02-26: instance only, the
// fallback). Each holds the user's keys and region and turns answers into a value or an
// error.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "common/error.h"
#include "orra/client_2021.h"
#include "orra/client_2022.h"

namespace corvish::orra {

// How long, in seconds, the access token a tunnel opens with stays valid: it is used once, for
// the websocket handshake that follows the call at once.
inline constexpr std::int32_t kTokenExpireTime = 60;

// The service's answer that it would not do what was asked: its code and message, cut for a
// message. The text is "<what>:<Code>-<Message>" (what: "getAccessTokenFailed", ...).
class ServiceRefusal final : public ErrorDetail {
 public:
  ServiceRefusal(std::string what, std::string code, std::string message)
      : what_(std::move(what)), code_(std::move(code)), message_(std::move(message)) {}
  std::string Text() const override { return what_ + ":" + code_ + "-" + message_; }
  const std::string& code() const { return code_; }
  const std::string& message() const { return message_; }

 private:
  std::string what_, code_, message_;
};

class Client {
 public:
  std::shared_ptr<v20220101::Client> ORRA;  // set by Init, also when it fails
  std::string accessKeyId;
  std::string accessKeySecret;
  std::string stsToken;  // empty for a permanent access key
  std::string regionId;

  Status Init();
  // The access token; "getAccessTokenFailed:<Code>-<Message>" when the service says no.
  Result<std::string> GetToken(const std::string& instanceId, std::int32_t expireTime);
  // The instance record; "getInstanceInfoFailed:<Code>-<Message>" when the service says no.
  Result<std::shared_ptr<v20220101::GetInstanceResponseBody>> GetInstance(
      const std::string& instanceId);
};

class LegacyClient {
 public:
  std::shared_ptr<v20210226::Client> ORRA;  // set by Init, also when it fails
  std::string accessKeyId;
  std::string accessKeySecret;
  std::string stsToken;
  std::string regionId;

  Status Init();
  // The body as the service sent it (null when the answer had none); this version has no
  // success flag, its failures arrive as errors.
  Result<std::shared_ptr<v20210226::GetInstanceResponseBody>> GetInstance(
      const std::string& instanceId);
};

// No checks, no network.
Client NewClient(std::string accessKeyId, std::string accessKeySecret, std::string stsToken,
                 std::string regionId);
LegacyClient NewLegacyClient(std::string accessKeyId, std::string accessKeySecret,
                             std::string stsToken, std::string regionId);

}  // namespace corvish::orra
