// The credential file is edited by hand: reading any text must never crash, and whatever it
// reads must survive being written as the file `config` writes and read again.
#include <cstddef>
#include <cstdint>

#include "fuzz/memfd_input.h"
#include "local/credential_config.h"

namespace {

bool Same(const corvish::local::CredentialConfig& a, const corvish::local::CredentialConfig& b) {
  return a.RegionId == b.RegionId && a.AccessKeyId == b.AccessKeyId &&
         a.AccessKeySecret == b.AccessKeySecret && a.StsToken == b.StsToken;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvish::local;
  corvish::fuzz::MemfdInput input(data, size);
  auto config = ReadCredentialFile(input.Path());
  if (!config) {
    if (config.error().Text().empty()) __builtin_trap();
    return 0;
  }
  std::string written = FormatCredentialToml(*config);
  corvish::fuzz::MemfdInput again_input(reinterpret_cast<const std::uint8_t*>(written.data()),
                                        written.size());
  auto again = ReadCredentialFile(again_input.Path());
  if (!again || !Same(*again, *config)) __builtin_trap();
  return 0;
}
