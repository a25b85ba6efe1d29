#pragma once
// Model records: plain structs of optional fields plus one static field table that generic
// code (JSON text, ToMap/Convert, Validate, the pretty text) walks in declaration order.
//
//   struct Item : runtime::Model {
//     CORVISH_FIELD(Name, std::optional<std::string>)      // member + chaining SetName()
//     CORVISH_FIELD(Size, std::optional<std::int32_t>)
//     const runtime::FieldTable& Fields() const override;
//   };
//   const runtime::FieldTable& Item::Fields() const {
//     using Self = Item;
//     static const runtime::FieldTable table{"Item", {
//         CORVISH_F(Name).Json("Name").OmitEmpty().Require(),
//         CORVISH_F(Size).Json("Size").OmitEmpty().Maximum("10"),
//     }};
//     return table;
//   }
//
// Field types: std::optional<string|bool|int8..uint64|float|double>, std::shared_ptr<M>
// (M a Model), std::optional<std::vector<E>> (E one of those scalars, shared_ptr<M> or Value),
// std::optional<std::map<std::string, E>> (E std::optional<std::string> or Value), Value,
// StreamRef. Members left out of the table are invisible to generic code.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"
#include "runtime/value.h"

namespace corvish::runtime {

enum class FieldKind {
  kString,
  kBool,
  kInt8,
  kUint8,
  kInt16,
  kUint16,
  kInt32,
  kUint32,
  kInt64,
  kUint64,
  kFloat32,
  kFloat64,  // optional scalars
  kModel,    // reference to a nested record
  kList,     // optional list
  kMap,      // optional string-keyed map
  kDynamic,  // Value
  kStream,   // byte stream
};

bool IsScalarKind(FieldKind k);

// Where Decode is in the text, for messages ("Body.ExpireTime"), and which names it matches.
struct DecodeContext {
  std::string path;
  bool by_xml_name = false;  // match record fields by XML name instead of JSON name
};

class Model;

// Type-erased access to one member; made by Field() from a member pointer.
class FieldAccess {
 public:
  virtual ~FieldAccess() = default;
  // The member as a dynamic value: unset -> absent; records as shared references; lists and
  // maps element by element (unset elements absent).
  virtual Value Get(const Model& record) const = 0;
  // Fills the member from a decoded JSON value with the tolerant decoders.
  virtual Status Decode(Model& record, const Value& json, DecodeContext& ctx) const = 0;
};

// Validation marks, in the order they are examined.
inline constexpr std::string_view kValidationMarks[] = {
    "require", "pattern", "maxLength", "minLength", "maximum", "minimum", "maxItems", "minItems"};

struct FieldInfo {
  std::string name;         // the member's own name
  std::string json;         // declared JSON name, "" when none
  std::string xml;          // declared XML name, "" when none
  bool omit_empty = false;  // left out of JSON text while unset
  FieldKind kind = FieldKind::kDynamic;
  FieldKind element = FieldKind::kDynamic;                 // element kind of lists and maps
  std::vector<std::pair<std::string, std::string>> marks;  // validation marks and their text
  std::shared_ptr<const FieldAccess> access;

  // JSON key: the declared name, or the member's name when none is declared.
  const std::string& JsonKey() const { return json.empty() ? name : json; }
  // XML element name: the declared one without ",omitempty", or the member's name.
  std::string XmlKey() const { return xml.empty() ? name : xml.substr(0, xml.find(',')); }
  // The text of a validation mark, or null when the field does not carry it.
  const std::string* Mark(std::string_view mark) const;

  FieldInfo&& Json(std::string n) && {
    json = std::move(n);
    return std::move(*this);
  }
  FieldInfo&& Xml(std::string n) && {
    xml = std::move(n);
    return std::move(*this);
  }
  FieldInfo&& OmitEmpty() && {
    omit_empty = true;
    return std::move(*this);
  }
  FieldInfo&& Marked(std::string mark, std::string text) && {
    marks.emplace_back(std::move(mark), std::move(text));
    return std::move(*this);
  }
  FieldInfo&& Require() && { return std::move(*this).Marked("require", "true"); }
  FieldInfo&& Pattern(std::string re) && {
    return std::move(*this).Marked("pattern", std::move(re));
  }
  FieldInfo&& MaxLength(std::string n) && {
    return std::move(*this).Marked("maxLength", std::move(n));
  }
  FieldInfo&& MinLength(std::string n) && {
    return std::move(*this).Marked("minLength", std::move(n));
  }
  FieldInfo&& Maximum(std::string n) && { return std::move(*this).Marked("maximum", std::move(n)); }
  FieldInfo&& Minimum(std::string n) && { return std::move(*this).Marked("minimum", std::move(n)); }
  FieldInfo&& MaxItems(std::string n) && {
    return std::move(*this).Marked("maxItems", std::move(n));
  }
  FieldInfo&& MinItems(std::string n) && {
    return std::move(*this).Marked("minItems", std::move(n));
  }
};

struct FieldTable {
  std::string type_name;
  std::vector<FieldInfo> fields;
};

class Model {
 public:
  virtual ~Model() = default;
  // The field table, shared by every record of the type.
  virtual const FieldTable& Fields() const = 0;
  // The indented JSON text of the record (three spaces per level).
  std::string String() const;
};

// A non-owning reference to `m` for the length of a call (no copy is made).
inline ModelRef Borrow(const Model& m) { return ModelRef(ModelRef(), const_cast<Model*>(&m)); }

// Decodes a JSON object (already read into a Value) into `record` field by field.
Status DecodeRecord(Model& record, const Value& json, DecodeContext& ctx);

}  // namespace corvish::runtime

#include "runtime/model_fields.h"  // IWYU pragma: export (Field(), the macros)
