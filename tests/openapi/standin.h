#pragma once
// The local HTTPS stand-in API (standin.py) as the tests drive it: start it, script its
// answers, read back what it received and whether each signature checked out.
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/peers.h"

namespace corvish::test {

class StandIn {
 public:
  // keys: {"access_keys": {...}, "sts_tokens": {...}, "bearer_tokens": [...]}
  explicit StandIn(const nlohmann::json& keys);

  // host:port as the client's endpoint.
  std::string endpoint() const;
  const std::string& ca_pem() const { return ca_.ca_pem; }

  // Registers one more access key pair.
  void AddAccessKey(const std::string& id, const std::string& secret);

  // Answers for the next requests, in order; the last repeats.
  void Script(const nlohmann::json& responses);
  // Requests received since the last Script().
  std::vector<nlohmann::json> Requests() const;

 private:
  TempDir dir_;
  nlohmann::json keys_;
  TestCa ca_;
  int port_ = 0;
  int script_id_ = 0;
  size_t seen_ = 0;
  std::unique_ptr<Process> process_;
};

// One header's value from a recorded request (names compared without case); empty
// optional when absent.
std::optional<std::string> Header(const nlohmann::json& record, const std::string& name);

}  // namespace corvish::test
