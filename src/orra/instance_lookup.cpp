/*
 * Looks up an instance record through the newer client first, then through a legacy client built
 * from the same credentials and region. Each legacy failure is wrapped in a LookupFailure that
 * names its stage.
 */
#include "orra/instance_lookup.h"

#include <memory>

namespace corvish::orra {

std::string LookupFailure::Text() const {
  switch (stage_) {
    case Stage::kInit:
      return "Init auth client failed." + cause_->Text();
    case Stage::kCall:
      return "Get instance info failed." + cause_->Text();
    case Stage::kNoRecord:
      break;
  }
  // Reached only for kNoRecord, which has no cause to append.
  return "Get instance info failed.<nil>";
}

Result<InstanceRecord> LookUpInstance(Client& client, const std::string& instance_id) {
  if (auto instance = client.GetInstance(instance_id); instance && *instance) {
    const auto& body = **instance;
    return InstanceRecord{body.Status, body.InstanceName, body.WebIDEUrl, false};
  }
  auto failed = [](LookupFailure::Stage stage, std::optional<Error> cause = std::nullopt) {
    return Fail(Error(std::make_shared<LookupFailure>(stage, std::move(cause))));
  };
  LegacyClient legacy =
      NewLegacyClient(client.accessKeyId, client.accessKeySecret, client.stsToken, client.regionId);
  if (auto st = legacy.Init(); !st) return failed(LookupFailure::Stage::kInit, st.error());
  auto instance = legacy.GetInstance(instance_id);
  if (!instance) return failed(LookupFailure::Stage::kCall, instance.error());
  // The legacy call succeeded but gave no record, so the failure carries no cause.
  if (!*instance) return failed(LookupFailure::Stage::kNoRecord);
  const auto& body = **instance;
  // The legacy body spells these fields InstanceStatus and WebIdeUrl, and the record is marked
  // legacy.
  return InstanceRecord{body.InstanceStatus, body.InstanceName, body.WebIdeUrl, true};
}

}  // namespace corvish::orra
