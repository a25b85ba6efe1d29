#pragma once
// The instance record that connect, forward and doctor look up: from the current API version,
// falling back silently to the older one on any failure there (an instance only the older
// version knows, a body without a result).
#include <optional>
#include <string>

#include "common/error.h"
#include "orra/orra_client.h"

namespace corvish::orra {

struct InstanceRecord {
  std::optional<std::string> status, name, web_ide_url;
  bool legacy = false;  // answered by the older API version
};

// Why the fallback failed. Its text is the whole line connect reports ("Init auth client
// failed.<error>", "Get instance info failed.<error>" or "Get instance info failed.<nil>");
// the cause's kind stays visible through Error::As.
class LookupFailure final : public ErrorDetail {
 public:
  enum class Stage { kInit, kCall, kNoRecord };
  LookupFailure(Stage stage, std::optional<Error> cause)
      : stage_(stage), cause_(std::move(cause)) {}
  Stage stage() const { return stage_; }
  // The older version's own error (none for kNoRecord).
  const std::optional<Error>& cause() const { return cause_; }
  std::string Text() const override;
  const ErrorDetail* Cause() const override { return cause_ ? cause_->detail() : nullptr; }

 private:
  Stage stage_;
  std::optional<Error> cause_;
};

Result<InstanceRecord> LookUpInstance(Client& client, const std::string& instance_id);

}  // namespace corvish::orra
