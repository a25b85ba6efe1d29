/*
 * Finds an instance's web IDE URL, first with the current client and then with a legacy client
 * built from the same keys and region.
 */
#include "app/instance_lookup.h"

namespace corvish::app {

Result<std::optional<std::string>> LookUpWebIdeUrl(orra::Client& client,
                                                   const std::string& instance_id) {
  if (auto instance = client.GetInstance(instance_id); instance && *instance) {
    return (*instance)->WebIDEUrl;
  }
  orra::LegacyClient legacy = orra::NewLegacyClient(client.accessKeyId, client.accessKeySecret,
                                                    client.stsToken, client.regionId);
  if (auto st = legacy.Init(); !st) return Fail("Init auth client failed." + st.error().Text());
  auto instance = legacy.GetInstance(instance_id);
  if (!instance) return Fail("Get instance info failed." + instance.error().Text());
  // A lookup that succeeds but finds no instance is still a failure, with "<nil>" as its detail.
  if (!*instance) return Fail("Get instance info failed.<nil>");
  return (*instance)->WebIdeUrl;
}

}  // namespace corvish::app
