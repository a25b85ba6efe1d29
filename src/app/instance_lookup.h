#pragma once
// What connect and forward share before their tunnels: the keys, the service client, and the
// instance's web IDE URL.
#include <optional>
#include <string>

#include "common/error.h"
#include "local/credential_config.h"
#include "orra/orra_client.h"

namespace corvish::app {

struct ServiceAccess {
  local::CredentialConfig cfg;
  orra::Client client;
};

// The steps before the first call, each failure one fatal line: the process made private
// (before the secret is read), the region checked, the keys of --config-file read, and a
// client for --region-id initialised.
ServiceAccess OpenServiceAccess();

// The current API version first; any failure there (an instance only the older version
// knows, a body without a result) falls back silently to the legacy lookup. The error's
// text is the whole line to report: "Init auth client failed.<error>" or
// "Get instance info failed.<error>".
Result<std::optional<std::string>> LookUpWebIdeUrl(orra::Client& client,
                                                   const std::string& instance_id);

}  // namespace corvish::app
