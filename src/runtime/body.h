#pragma once
// Reading response bodies and encoding request bodies.
#include <optional>
#include <string>

#include "common/error.h"
#include "runtime/stream.h"
#include "runtime/value.h"

namespace corvish::runtime {

// The whole content as text; the stream is closed after a complete read. A null stream is empty.
Result<std::string> ReadAsString(const StreamRef& body);
Result<Bytes> ReadAsBytes(const StreamRef& body);
// The first JSON value of the content (numbers as JsonNumber); empty content is absent.
Result<Value> ReadAsJSON(const StreamRef& body);

// A stream over an optional string (empty when unset), over bytes, or the stream itself;
// anything else fails with "Invalid Body. Please set a valid Body.".
Result<StreamRef> ToReader(const Value& v);

// Strings, bytes and streams as their text, absent as "null", everything else as compact JSON;
// unset when it cannot be encoded (or a stream cannot be read).
std::optional<std::string> ToJSONString(const Value& v);
// An optional string is returned as it is (unset stays unset).
inline std::optional<std::string> ToJSONString(const std::optional<std::string>& s) { return s; }

// A new map with the entries of a map value; any other value (absent too) is an error, whose
// text shows at most kMaxShownFieldBytes of the value. The second form moves the entries.
Result<Map> AssertAsMap(const Value& v);
Result<Map> AssertAsMap(Value&& v);

// "a=x+y%26z&b=2": entries sorted by key, key and default text form query-escaped.
std::string ToFormString(const std::optional<Map>& m);

}  // namespace corvish::runtime
