#pragma once
// The tolerant decoders: one JSON value (as read by ParseJson) into one scalar target, so a
// service that sends 1 for a string or "12" for an integer is still understood. Errors read
// "<operation>: <message>", e.g. "fuzzy decode int8: exceed range".
#include <cstdint>
#include <string>

#include "common/error.h"
#include "runtime/value.h"

namespace corvish::runtime {

Status FuzzyDecode(const Value& json, std::string& out);
Status FuzzyDecode(const Value& json, bool& out);
Status FuzzyDecode(const Value& json, std::int8_t& out);
Status FuzzyDecode(const Value& json, std::uint8_t& out);
Status FuzzyDecode(const Value& json, std::int16_t& out);
Status FuzzyDecode(const Value& json, std::uint16_t& out);
Status FuzzyDecode(const Value& json, std::int32_t& out);
Status FuzzyDecode(const Value& json, std::uint32_t& out);
Status FuzzyDecode(const Value& json, std::int64_t& out);
Status FuzzyDecode(const Value& json, std::uint64_t& out);
Status FuzzyDecode(const Value& json, float& out);
Status FuzzyDecode(const Value& json, double& out);

}  // namespace corvish::runtime
