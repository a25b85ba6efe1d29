// Request parameters are flattened from whatever JSON a user passes: any value must flatten
// without crashing, the flat parameters must flatten to themselves, and the form body must
// hold exactly one escaped name=value pair per parameter.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "runtime/convert.h"
#include "runtime/json.h"
#include "runtime/test_models.h"
#include "signing/flatten.h"

namespace {

bool FormByte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::string_view("-_.~+%=&").find(c) != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvish;
  auto value = runtime::ParseJson(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!value) return 0;

  runtime::StringMap flat = signing::Query(*value);
  if (!value->IsMap() && !flat.empty()) __builtin_trap();
  for (const auto& [name, v] : flat)
    if (!v) __builtin_trap();
  if (signing::Query(runtime::Value(flat)) != flat) __builtin_trap();

  if (const runtime::Map* map = value->AsMap()) {
    std::string form = signing::ToForm(*map);
    std::size_t pairs = 0;
    for (char c : form) {
      if (!FormByte(c)) __builtin_trap();
      pairs += c == '=';
    }
    if (pairs != flat.size()) __builtin_trap();
  }

  // The same parameters held in a record.
  auto record = std::make_shared<runtime::testing::Outer>();
  if (runtime::Convert(*value, *record)) (void)signing::Query(runtime::Value(record));
  return 0;
}
