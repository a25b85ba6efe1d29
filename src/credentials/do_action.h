#pragma once
// The credential module's own HTTP exchange: one request on a fresh client, the proxy
// only from the credential's settings, debug lines on the "credential" channel with
// secrets masked.
#include <string>

#include "common/error.h"
#include "credentials/common_request.h"
#include "credentials/utils.h"

namespace corvish::credentials {

// The body of a 200 answer; any other status fails with
// "httpStatus: CODE, message = BODY".
Result<std::string> doAction(CommonRequest& request, const Runtime& runtime);

}  // namespace corvish::credentials
