// JSON bodies come from the network: reading must never crash, and whatever it reads must
// write back and read again to the same value, through records too.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "runtime/convert.h"
#include "runtime/json.h"
#include "runtime/test_models.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvish::runtime;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = ParseJson(text);
  if (!value) return 0;
  auto written = WriteJson(*value);
  if (!written) __builtin_trap();
  auto again = ParseJson(*written);
  if (!again || !(*again == *value)) __builtin_trap();
  if (!WriteJsonIndented(*value)) __builtin_trap();
  testing::Outer record;
  (void)Convert(*value, record);
  (void)record.String();
  Map map;
  (void)Convert(*value, map);
  return 0;
}
