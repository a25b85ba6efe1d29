/*
 * Converts an XML body into a dynamic Map, either generically or by decoding it into a record's
 * field. ElementValue walks the pugixml tree recursively and turns each element into a string, or
 * into a Map of attributes, child entries and text. ParseXml then either returns that tree under
 * the root's local name or passes it to the decoder of the record field whose XML key matches.
 * Recursion stops at kMaxJsonDepth, so very deep input fails instead of exhausting the stack.
 */
#include "runtime/xml.h"

#include <pugixml.hpp>
#include <string_view>

#include "runtime/json.h"
#include "runtime/model.h"

namespace corvish::runtime {
namespace {

// Strips a namespace prefix: "ns:r" gives "r", and a name without a colon is returned unchanged.
std::string_view LocalName(std::string_view name) {
  auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::string Trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n\b";
  auto b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(kSpace);
  return std::string(s.substr(b, e - b + 1));
}

// Returns false when nesting goes beyond what the stack may safely hold.
bool ElementValue(const pugi::xml_node& node, int depth, Value& out) {
  if (depth >= kMaxJsonDepth) return false;
  Map m;
  std::string text;
  // Children with the same local name collect into one list, so each name can later become a
  // single value or a list.
  std::map<std::string, List> children;
  // Attribute names keep any prefix and gain a leading "-", so xmlns:ns becomes "-xmlns:ns".
  for (const auto& attr : node.attributes()) m[std::string("-") + attr.name()] = attr.value();
  for (const auto& child : node.children()) {
    switch (child.type()) {
      case pugi::node_element: {
        Value v;
        if (!ElementValue(child, depth + 1, v)) return false;
        children[std::string(LocalName(child.name()))].push_back(std::move(v));
        break;
      }
      case pugi::node_pcdata:
      case pugi::node_cdata:
        // Text and CDATA pieces are joined before trimming, so "a&amp;b" followed by CDATA "<c>"
        // gives "a&b<c>".
        text += child.value();
        break;
      default:
        break;
    }
  }
  text = Trim(text);
  // An element with neither attributes nor child elements is just its trimmed text, so <j/>
  // becomes "".
  if (m.empty() && children.empty()) {
    out = std::move(text);
    return true;
  }
  for (auto& [name, list] : children) {
    // A name seen once keeps its single value, while two <i> children become a two-element list.
    m[name] = list.size() == 1 ? std::move(list.front()) : Value(std::move(list));
  }
  if (!text.empty()) m["#text"] = std::move(text);
  out = std::move(m);
  return true;
}

}  // namespace

std::optional<Map> ParseXml(const std::optional<std::string>& val, const Value& result) {
  const std::string& text = val ? *val : std::string();
  pugi::xml_document doc;
  const bool ok = static_cast<bool>(doc.load_buffer(text.data(), text.size()));
  pugi::xml_node root = doc.document_element();
  // A document cut short still names its first start tag (the parse keeps what it read).
  const std::string name = root ? std::string(LocalName(root.name())) : std::string();

  const ModelRef* ref = result.AsModelRef();
  if (!ref || !*ref) {
    // Without a record, a parse error or a missing root leaves the result unset.
    if (!ok || !root) return std::nullopt;
    Value v;
    if (!ElementValue(root, 0, v)) return std::nullopt;
    return Map{{name, std::move(v)}};
  }

  Model& record = **ref;
  for (const FieldInfo& f : record.Fields().fields) {
    if (f.xml.empty() || f.XmlKey() != name) continue;
    Value content;
    // With a record, the same failures give an empty map, and they are only checked once a field's
    // XML key matches the root name.
    if (!ok || !root || !ElementValue(root, 0, content)) return Map{};
    DecodeContext ctx{.path = "", .by_xml_name = true};
    (void)f.access->Decode(record, Value(), ctx);  // start from a fresh value
    if (!f.access->Decode(record, content, ctx)) return Map{};
    return Map{{name, f.access->Get(record)}};
  }
  // No field matched: the root name maps to an absent value, and the record is left untouched.
  return Map{{name, Value()}};
}

}  // namespace corvish::runtime
