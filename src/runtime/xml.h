#pragma once
// XML bodies (the error answers of some services) as dynamic maps.
#include <optional>
#include <string>

#include "runtime/value.h"

namespace corvish::runtime {

// Without `result`: {root: ...} where a text-only element is its trimmed text, child elements
// are entries by local name (repeated ones a list), attributes "-name", and the text of an
// element with attributes or children "#text". Unset when the XML cannot be read.
// With `result` (a record reference): the record's field whose XML name equals the root
// element's name is filled from the XML and returned as {root: value}; {root: absent} when no
// field matches; an empty map when the XML cannot be decoded.
std::optional<Map> ParseXml(const std::optional<std::string>& val, const Value& result = Value());

}  // namespace corvish::runtime
