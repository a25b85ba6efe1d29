#pragma once
// The instance service's wire models name every JSON and XML member after the field.
#include "runtime/model.h"

// A row for member `m` whose JSON and XML names equal its own; unset stays out of JSON.
#define ORRA_F(m) CORVISH_F(m).Json(#m).Xml(#m).OmitEmpty()
// A response envelope row with its lower-camel wire name; every envelope field is required.
#define ORRA_ENVELOPE_F(m, wire) CORVISH_F(m).Json(wire).Xml(wire).OmitEmpty().Require()
