#pragma once
// Parameter helpers around the query and form writers: the RPC timestamp and the
// encoding of one path parameter.
#include <chrono>
#include <string>
#include <string_view>

namespace corvish::signing {

// The current UTC time as 2021-12-14T09:56:00Z (whole seconds).
std::string GetTimestamp();
std::string FormatTimestamp(std::chrono::system_clock::time_point when);

// `param` percent-encoded as one path segment ("/" included).
std::string GetEncodeParam(std::string_view param);

}  // namespace corvish::signing
