#pragma once
// Turning an answer into a call's result: error answers (400 to 599) into SDKError, the
// rest decoded by the operation's body type.
#include <cstdint>
#include <optional>
#include <string>

#include "common/error.h"
#include "http/request.h"
#include "openapi/client.h"
#include "runtime/value.h"

namespace corvish::openapi::detail {

// The ROA JSON style also accepts the request id under "requestid".
enum class RequestIdNames { kTwo, kWithLowerCase };

bool IsErrorStatus(std::int64_t status);

// code: Code else code; message: "code: <status>, <Message else message> request id: <id>";
// data: the error body.
Error ErrorAnswer(std::int64_t status, runtime::Map errorBody, RequestIdNames names);

// The body of an error answer read as JSON; it must be an object.
Result<runtime::Map> ReadJsonErrorBody(http::Response& response);

// "binary", "byte", "string", "json", "array"; any other type leaves the body unread.
Result<CallResult> DecodeBody(http::Response& response, const std::optional<std::string>& bodyType);

// The ROA and RPC styles: 204 gives only the headers when `headersOnly204`; error answers
// carry a JSON body.
Result<CallResult> HandleResponse(http::Response& response,
                                  const std::optional<std::string>& bodyType, bool headersOnly204,
                                  RequestIdNames names);

}  // namespace corvish::openapi::detail
