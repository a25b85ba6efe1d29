#include "credentials/provider.h"

namespace corvish::credentials {

Result<std::optional<Config>> providerChain::resolve() const {
  for (const auto& p : Providers) {
    auto r = p->resolve();
    if (!r || *r) return r;
  }
  return Fail("No credential found");
}

const providerChain& defaultChain() {
  static const providerChain chain({
      std::make_shared<envProvider>(),
      std::make_shared<profileProvider>("default"),
      std::make_shared<instanceCredentialsProvider>(),
  });
  return chain;
}

}  // namespace corvish::credentials
