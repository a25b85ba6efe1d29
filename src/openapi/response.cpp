/*
 * Turns an HTTP answer into a call's result or an SDKError. HandleResponse checks the status
 * first. A 204 can give only the headers, and 400 to 599 reads the body as a JSON object that
 * ErrorAnswer shapes into code, message and data. Any other status goes to DecodeBody, which reads
 * the body by its type and passes the result through JSON in Plain. The v3 style calls ErrorAnswer
 * and DecodeBody directly, with its own reader for the error body.
 */
#include "openapi/response.h"

#include <fmt/format.h>

#include "runtime/body.h"
#include "runtime/json.h"
#include "runtime/sdk_error.h"

namespace corvish::openapi::detail {

namespace {

// Looks entries up without copying them: an error body may hold megabytes.
const runtime::Value& Entry(const runtime::Map& map, const char* key) {
  // A missing key returns this static empty value, so the reference stays valid without an
  // allocation per lookup.
  static const runtime::Value absent;
  auto it = map.find(key);
  return it == map.end() ? absent : it->second;
}

// The first entry that DefaultAny would keep.
const runtime::Value& FirstOf(const runtime::Map& map, const char* upper, const char* lower) {
  const runtime::Value& first = Entry(map, upper);
  // The upper-case key counts as unset when it is absent, a null model or an empty string. For
  // example, {"RequestId": "", "requestId": "r1"} gives "r1".
  const bool unset = first.IsAbsent() || (first.IsModel() && !first.AsModel()) ||
                     (first.IsString() && first.AsString()->empty());
  return unset ? Entry(map, lower) : first;
}

runtime::Value HeadersValue(const http::Response& response) {
  return runtime::Value(response.Headers);
}

// The map as plain dynamic values (bytes become Base64 text), through its JSON form.
Result<CallResult> Plain(runtime::Map map) {
  // The JSON round trip turns bytes into Base64 text and typed values into plain ones. A parse
  // result that is not an object gives an empty result.
  auto text = runtime::WriteJson(runtime::Value(std::move(map)));
  if (!text) return Fail(text.error());
  auto back = runtime::ParseJson(*text);
  if (!back) return Fail(back.error());
  if (auto* m = back->AsMap()) return std::move(*m);
  return CallResult{};
}

}  // namespace

// Both ends are inclusive: 400 and 599 are errors, while 399 and 600 are decoded as normal
// answers.
bool IsErrorStatus(std::int64_t status) { return status >= 400 && status <= 599; }

Error ErrorAnswer(std::int64_t status, runtime::Map errorBody, RequestIdNames names) {
  runtime::Value requestId = FirstOf(errorBody, "RequestId", "requestId");
  if (names == RequestIdNames::kWithLowerCase) {
    // The all-lower-case name is read only when both "RequestId" and "requestId" are unset.
    requestId = DefaultAny(requestId, Entry(errorBody, "requestid"));
  }
  // A text message is formatted in place: it may run to megabytes.
  const runtime::Value& said = FirstOf(errorBody, "Message", "message");
  const std::string* text = said.AsString();
  // Only a non-string message is converted to text; a string message is viewed without a copy.
  const std::string other = text ? std::string() : said.ToText();
  // For example, status 404 with Message "not found" and RequestId "r1" gives "code: 404, not
  // found request id: r1".
  std::string message =
      fmt::format("code: {}, {} request id: {}", status,
                  text ? std::string_view(*text) : std::string_view(other), requestId.ToText());
  std::string code = FirstOf(errorBody, "Code", "code").ToText();
  // Filled by moves: a braced list would copy each entry, megabytes included.
  runtime::Map fields;
  fields.emplace("code", std::move(code));
  fields.emplace("message", std::move(message));
  fields.emplace("data", std::move(errorBody));
  return runtime::NewSDKError(std::move(fields));
}

Result<runtime::Map> ReadJsonErrorBody(http::Response& response) {
  auto json = runtime::ReadAsJSON(response.Body);
  if (!json) return Fail(json.error());
  return runtime::AssertAsMap(std::move(*json));
}

Result<CallResult> DecodeBody(http::Response& response,
                              const std::optional<std::string>& bodyType) {
  const std::string type = bodyType.value_or("");
  if (type == "binary") {
    // The stream is handed on unread, so the caller must consume the body itself.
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
    // "json" demands a JSON object and fails otherwise, while "array" keeps whatever value was
    // parsed.
    if (type == "json") {
      auto map = runtime::AssertAsMap(std::move(*json));
      if (!map) return Fail(map.error());
      body = std::move(*map);
    } else {
      body = std::move(*json);
    }
  } else {
    // When the body type is unset or unknown, the body is never read and only the headers come
    // back.
    return Plain(CallResult{{"headers", HeadersValue(response)}});
  }
  CallResult result;  // by moves: a braced list would copy the body
  result.emplace("body", std::move(body));
  result.emplace("headers", HeadersValue(response));
  return Plain(std::move(result));
}

Result<CallResult> HandleResponse(http::Response& response,
                                  const std::optional<std::string>& bodyType, bool headersOnly204,
                                  RequestIdNames names) {
  // A missing status counts as 0, which is neither 204 nor an error, so the body is decoded.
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
