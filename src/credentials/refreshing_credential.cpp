/*
 * Shared refresh logic of the short-lived credential kinds. Each of the three getters goes through
 * read, which calls the subclass's updateCredential when no keys are held yet or the updater says
 * they are due, then returns one field of session_. A subclass's updateCredential ends in
 * recordStsToken or recordRefresh, which set the updater's timestamps and replace session_; a
 * failed refresh leaves both untouched.
 */
#include "credentials/refreshing_credential.h"

#include <fmt/format.h>

#include "common/text.h"
#include "credentials/mask.h"

namespace corvish::credentials {

// An empty clock falls back to the system's Unix seconds, so tests can pass a fixed clock and
// production code can pass none.
RefreshingCredential::RefreshingCredential(Runtime runtime, Clock clock)
    : runtime_(std::move(runtime)), clock_(clock ? std::move(clock) : Clock(SystemUnixSeconds)) {}

Result<std::string> RefreshingCredential::read(std::string sessionCredential::*field) {
  if (!session_ || updater_.needUpdateCredential(clock_())) {
    // A failed refresh keeps the old keys stored but does not hand them out.
    if (auto st = updateCredential(); !st) return Fail(st.error());
  }
  return (*session_).*field;
}

Result<std::string> RefreshingCredential::GetAccessKeyId() {
  return read(&sessionCredential::AccessKeyId);
}
Result<std::string> RefreshingCredential::GetAccessKeySecret() {
  return read(&sessionCredential::AccessKeySecret);
}
Result<std::string> RefreshingCredential::GetSecurityToken() {
  return read(&sessionCredential::SecurityToken);
}

Status RefreshingCredential::recordRefresh(std::string_view prefix, std::string_view expiration,
                                           sessionCredential keys) {
  auto expiry = ParseExpiration(expiration);
  if (!expiry) {
    return Fail(fmt::format("{}Expiration {} is not a UTC time like 2021-12-14T10:56:00Z", prefix,
                            text::Quote(expiration)));
  }
  int64_t now = clock_();
  updater_.lastUpdateTimestamp = now;
  // The expiry is kept as seconds of lifetime from now, not as a time: an expiry of 10:56:00Z read
  // at 10:00:00Z stores 3360.
  updater_.credentialExpiration = *expiry - now;
  session_ = std::move(keys);
  return {};
}

Status RefreshingCredential::recordStsToken(std::string_view prefix, const std::string& id,
                                            const std::string& secret, const std::string& token,
                                            const std::string& expiration) {
  if (id.empty() || secret.empty() || token.empty() || expiration.empty()) {
    return Fail(
        fmt::format("{}AccessKeyId: {}, AccessKeySecret: {}, SecurityToken: {}, Expiration: {}",
                    prefix, id, MaskSecret(secret), MaskSecret(token), expiration));
  }
  return recordRefresh(prefix, expiration, sessionCredential{id, secret, token});
}

}  // namespace corvish::credentials
