#pragma once
// The CORVISH_API_TIMEOUT setting: a limit (a duration such as 30s) for each call to the
// instance service, answer included. Unset, empty or 0 means no limit, which is what the
// clients ask for without it.
#include <cstdint>
#include <optional>

#include "common/error.h"

namespace corvish::orra {

// The limit in milliseconds, nullopt for none, or an error naming a value that is no
// duration.
Result<std::optional<std::int64_t>> CallTimeoutMs();

}  // namespace corvish::orra
