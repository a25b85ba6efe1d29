#include "openapi/response.h"

#include <fmt/format.h>

#include "runtime/body.h"
#include "runtime/json.h"
#include "runtime/sdk_error.h"

namespace corvish::openapi::detail {

namespace {

runtime::Value Entry(const runtime::Map& map, const char* key) {
  auto it = map.find(key);
  return it == map.end() ? runtime::Value() : it->second;
}

runtime::Value FirstOf(const runtime::Map& map, const char* upper, const char* lower) {
  return DefaultAny(Entry(map, upper), Entry(map, lower));
}

runtime::Value HeadersValue(const http::Response& response) {
  return runtime::Value(response.Headers);
}

// The map as plain dynamic values (bytes become Base64 text), through its JSON form.
Result<CallResult> Plain(runtime::Map map) {
  auto text = runtime::WriteJson(runtime::Value(std::move(map)));
  if (!text) return Fail(text.error());
  auto back = runtime::ParseJson(*text);
  if (!back) return Fail(back.error());
  if (auto* m = back->AsMap()) return std::move(*m);
  return CallResult{};
}

}  // namespace

bool IsErrorStatus(std::int64_t status) { return status >= 400 && status <= 599; }

Error ErrorAnswer(std::int64_t status, const runtime::Map& errorBody, RequestIdNames names) {
  runtime::Value requestId = FirstOf(errorBody, "RequestId", "requestId");
  if (names == RequestIdNames::kWithLowerCase) {
    requestId = DefaultAny(requestId, Entry(errorBody, "requestid"));
  }
  const std::string message =
      fmt::format("code: {}, {} request id: {}", status,
                  FirstOf(errorBody, "Message", "message").ToText(), requestId.ToText());
  return runtime::NewSDKError(runtime::Map{
      {"code", FirstOf(errorBody, "Code", "code").ToText()},
      {"message", message},
      {"data", errorBody},
  });
}

Result<runtime::Map> ReadJsonErrorBody(http::Response& response) {
  auto json = runtime::ReadAsJSON(response.Body);
  if (!json) return Fail(json.error());
  return runtime::AssertAsMap(*json);
}

Result<CallResult> DecodeBody(http::Response& response,
                              const std::optional<std::string>& bodyType) {
  const std::string type = bodyType.value_or("");
  if (type == "binary") {
    return CallResult{{"body", runtime::Value(response.Body)}, {"headers", HeadersValue(response)}};
  }
  runtime::Value body;
  if (type == "byte") {
    auto bytes = runtime::ReadAsBytes(response.Body);
    if (!bytes) return Fail(bytes.error());
    body = std::move(*bytes);
  } else if (type == "string") {
    auto text = runtime::ReadAsString(response.Body);
    if (!text) return Fail(text.error());
    body = std::move(*text);
  } else if (type == "json" || type == "array") {
    auto json = runtime::ReadAsJSON(response.Body);
    if (!json) return Fail(json.error());
    if (type == "json") {
      auto map = runtime::AssertAsMap(*json);
      if (!map) return Fail(map.error());
      body = std::move(*map);
    } else {
      body = std::move(*json);
    }
  } else {
    return Plain(CallResult{{"headers", HeadersValue(response)}});
  }
  return Plain(CallResult{{"body", std::move(body)}, {"headers", HeadersValue(response)}});
}

Result<CallResult> HandleResponse(http::Response& response,
                                  const std::optional<std::string>& bodyType, bool headersOnly204,
                                  RequestIdNames names) {
  const std::int64_t status = response.StatusCode.value_or(0);
  if (headersOnly204 && status == 204) {
    return Plain(CallResult{{"headers", HeadersValue(response)}});
  }
  if (IsErrorStatus(status)) {
    auto errorBody = ReadJsonErrorBody(response);
    if (!errorBody) return Fail(errorBody.error());
    return Fail(ErrorAnswer(status, *errorBody, names));
  }
  return DecodeBody(response, bodyType);
}

}  // namespace corvish::openapi::detail
