#pragma once
// The instance's web IDE URL, as connect and forward look it up.
#include <optional>
#include <string>

#include "common/error.h"
#include "orra/orra_client.h"

namespace corvish::app {

// The current API version first; any failure there (an instance only the older version
// knows, a body without a result) falls back silently to the legacy lookup. The error's
// text is the whole line to report: "Init auth client failed.<error>" or
// "Get instance info failed.<error>".
Result<std::optional<std::string>> LookUpWebIdeUrl(orra::Client& client,
                                                   const std::string& instance_id);

}  // namespace corvish::app
