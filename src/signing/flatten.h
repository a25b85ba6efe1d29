#pragma once
// Turns request models and dynamic maps into flat name/value parameters: members of maps
// as A.B, list elements as A.1, A.2, ... (counting from 1), scalars as their JSON text.
#include <string>

#include "runtime/value.h"

namespace corvish::signing {

// The flat parameters of `filter` (a record or a map). A value without a JSON object form
// gives an empty map. Every entry is set.
runtime::StringMap Query(const runtime::Value& filter);

// The flat parameters of `filter` as a form body: sorted, query-escaped, "&"-joined.
std::string ToForm(const runtime::Map& filter);

}  // namespace corvish::signing
