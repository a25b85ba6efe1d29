/*
 * Declares three test records through the field table macros. Inner has a required Code. Outer
 * covers each kind of field the runtime handles: scalars, a nested record, lists of records and of
 * optional strings, a string map and a free Value. Plain has fields without OmitEmpty. Each
 * Fields() builds its table once, as a function-local static, and returns that same table on every
 * call.
 */
#pragma once
// Small records shared by the runtime's unit tests.
#include <cstdint>
#include <optional>
#include <string>

#include "runtime/model.h"

namespace corvish::runtime::testing {

struct Inner : Model {
  CORVISH_FIELD(Code, std::optional<std::string>)
  CORVISH_FIELD(Count, std::optional<std::int32_t>)
  const FieldTable& Fields() const override {
    using Self = Inner;
    // Code is the only required field here; Count may stay unset.
    static const FieldTable table{"Inner",
                                  {
                                      CORVISH_F(Code).Json("Code").OmitEmpty().Require(),
                                      CORVISH_F(Count).Json("Count").OmitEmpty(),
                                  }};
    return table;
  }
};

struct Outer : Model {
  CORVISH_FIELD(InstanceId, std::optional<std::string>)
  CORVISH_FIELD(ExpireTime, std::optional<std::int32_t>)
  CORVISH_FIELD(Success, std::optional<bool>)
  CORVISH_FIELD(Ratio, std::optional<double>)
  CORVISH_FIELD(Nested, std::shared_ptr<Inner>)
  CORVISH_FIELD(Items, std::optional<std::vector<std::shared_ptr<Inner>>>)
  CORVISH_FIELD(Tags, std::optional<std::vector<std::optional<std::string>>>)
  CORVISH_FIELD(Headers, std::optional<StringMap>)
  CORVISH_FIELD(Extra, Value)
  const FieldTable& Fields() const override {
    using Self = Outer;
    // Headers and Extra get lower-case JSON names, unlike their field names.
    static const FieldTable table{"Outer",
                                  {
                                      CORVISH_F(InstanceId).Json("InstanceId").OmitEmpty(),
                                      CORVISH_F(ExpireTime).Json("ExpireTime").OmitEmpty(),
                                      CORVISH_F(Success).Json("Success").OmitEmpty(),
                                      CORVISH_F(Ratio).Json("Ratio").OmitEmpty(),
                                      CORVISH_F(Nested).Json("Nested").OmitEmpty(),
                                      CORVISH_F(Items).Json("Items").OmitEmpty(),
                                      CORVISH_F(Tags).Json("Tags").OmitEmpty(),
                                      CORVISH_F(Headers).Json("headers").OmitEmpty(),
                                      CORVISH_F(Extra).Json("extra").OmitEmpty(),
                                  }};
    return table;
  }
};

// Fields that stay in JSON while unset (written as null).
struct Plain : Model {
  CORVISH_FIELD(Name, std::optional<std::string>)
  CORVISH_FIELD(Size, std::optional<std::int64_t>)
  const FieldTable& Fields() const override {
    using Self = Plain;
    // Name is written as "name", while Size is given no JSON name.
    static const FieldTable table{"Plain",
                                  {
                                      CORVISH_F(Name).Json("name"),
                                      CORVISH_F(Size),
                                  }};
    return table;
  }
};

}  // namespace corvish::runtime::testing
