/*
 * Builds a product's default API host by filling the placeholders of one of two templates.
 */
#include "openapi/endpoint_rules.h"

#include <string_view>

#include "common/settings.h"
#include "common/text.h"

namespace corvish::openapi {

namespace {

// Only the first occurrence is replaced, and nothing changes when `what` is absent; each
// placeholder appears once in the templates.
void ReplaceFirst(std::string& s, std::string_view what, std::string_view with) {
  if (auto at = s.find(what); at != std::string::npos) s.replace(at, what.size(), with);
}

}  // namespace

Result<std::string> GetEndpointRules(const std::optional<std::string>& product,
                                     const std::optional<std::string>& regionId,
                                     const std::optional<std::string>& endpointType,
                                     const std::optional<std::string>& network,
                                     const std::optional<std::string>& suffix) {
  const std::string region = regionId.value_or("");
  const std::string net = network.value_or("");
  const std::string suf = suffix.value_or("");
  std::string host;
  // The comparison is case-sensitive: "Regional" takes the template without a region and needs
  // none.
  if (endpointType.value_or("") == "regional") {
    if (region.empty()) return Fail("RegionId is empty, please set a valid RegionId");
    host = "<product><suffix><network>.<region_id>." + settings::ApiDomain();
    ReplaceFirst(host, "<region_id>", region);
  } else {
    host = "<product><suffix><network>." + settings::ApiDomain();
  }
  ReplaceFirst(host, "<product>", text::ToLower(product.value_or("")));
  // Network "public" or empty adds no segment; any other name, "PUBLIC" included, adds "-" and the
  // name as given.
  ReplaceFirst(host, "<network>", !net.empty() && net != "public" ? "-" + net : "");
  // For product "P", suffix "S", network "Vpc" and region "Xx-1", the host is "p-S-Vpc.Xx-1." plus
  // the domain; only the product is lower-cased.
  ReplaceFirst(host, "<suffix>", suf.empty() ? "" : "-" + suf);
  return host;
}

}  // namespace corvish::openapi
