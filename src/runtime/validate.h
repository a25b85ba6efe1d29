#pragma once
// Checks a record against its fields' validation marks (require, pattern, maxLength,
// minLength, maximum, minimum, maxItems, minItems) and returns the first violation, e.g.
// "action should be setted" or "The length of Name is 4 which is more than 3".
#include "common/error.h"
#include "runtime/model.h"
#include "runtime/value.h"

namespace corvish::runtime {

// Absent values, null references and values that are not records pass.
Status Validate(const Value& params);
// Fields in declaration order, marks in the order above; nested records are validated
// completely right after their field's require check.
Status Validate(const Model& record);

}  // namespace corvish::runtime
