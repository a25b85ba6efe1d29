#pragma once
// The process-wide cache of HTTP clients, one per client tag. Entries live for the process.
#include <memory>
#include <mutex>
#include <string>

#include "http/http_client.h"

namespace corvish::http {

struct zudClient {
  std::mutex mu;  // held while the client is configured
  std::shared_ptr<HttpClient> httpClient = std::make_shared<HttpClient>();
  bool ifInit = false;
};

// The cached client for `tag`, created unconfigured when absent. Thread-safe.
std::shared_ptr<zudClient> getZudClient(const std::string& tag);

}  // namespace corvish::http
