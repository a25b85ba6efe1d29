#include "http/client_pool.h"

#include <unordered_map>

namespace corvish::http {

std::shared_ptr<zudClient> getZudClient(const std::string& tag) {
  // Never destroyed: clients may still be in use by other threads while the process ends.
  static auto* mu = new std::mutex;
  static auto* clientPool = new std::unordered_map<std::string, std::shared_ptr<zudClient>>;
  std::lock_guard lock(*mu);
  auto& slot = (*clientPool)[tag];
  if (!slot) slot = std::make_shared<zudClient>();
  return slot;
}

}  // namespace corvish::http
