// XML error bodies come from the network: reading must never crash, and every map it
// gives must be writable as JSON.
#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/json.h"
#include "runtime/test_models.h"
#include "runtime/xml.h"

namespace {

struct Envelope : corvish::runtime::Model {
  CORVISH_FIELD(Error, std::shared_ptr<corvish::runtime::testing::Outer>)
  const corvish::runtime::FieldTable& Fields() const override {
    using Self = Envelope;
    static const corvish::runtime::FieldTable table{"Envelope", {CORVISH_F(Error).Xml("Error")}};
    return table;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvish::runtime;
  std::string text(reinterpret_cast<const char*>(data), size);
  if (auto map = ParseXml(text)) {
    if (!WriteJson(Value(*map))) __builtin_trap();
  }
  auto record = std::make_shared<Envelope>();
  if (auto map = ParseXml(text, Value(record))) (void)WriteJson(Value(*map));
  return 0;
}
