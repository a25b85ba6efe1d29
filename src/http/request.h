#pragma once
// The transport-level request and response records, and DoRequest: exactly one HTTP
// exchange, never retried, whatever the status code.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/error.h"
#include "http/http_client.h"
#include "http/runtime_object.h"
#include "runtime/stream.h"
#include "runtime/value.h"

namespace corvish::http {

struct Request {
  std::optional<std::string> Protocol;  // "http" when unset
  std::optional<int64_t> Port;          // never read: a port belongs in the host header
  std::optional<std::string> Method;    // "GET" when unset
  std::optional<std::string> Pathname;  // already encoded
  std::optional<std::string> Domain;    // replaced by the host header entry
  runtime::StringMap Headers;
  runtime::StringMap Query;  // not yet encoded
  runtime::StreamRef Body;
};

struct Response {
  runtime::StreamRef Body;  // the caller reads it to the end and closes it
  std::optional<int64_t> StatusCode;
  std::optional<std::string> StatusMessage;  // "200 OK"
  runtime::StringMap Headers;                // lower-case names, first values
};

Request NewRequest();

// Reads the documented keys of the runtime map; absent and null keys leave fields unset,
// and so do values of another kind. Listener and tracker cannot travel in a dynamic map:
// callers that want them fill a RuntimeObject and use the overload of DoRequest below.
RuntimeObject NewRuntimeObject(const runtime::Map* map);

// One exchange. `request` is changed in place: Method and Protocol get their defaults
// (Protocol lower-cased) and Domain becomes the host header entry.
Result<Response> DoRequest(Request& request, const runtime::Map* requestRuntime);
Result<Response> DoRequest(Request& request, const RuntimeObject& runtime);

// The replaceable send slot: given the client's send operation, returns the one to use.
// Tests put a fake or a wrapper here; an empty hook restores the default.
using HookDo = std::function<SendFunc(SendFunc)>;
void SetHookDo(HookDo hook);

}  // namespace corvish::http
