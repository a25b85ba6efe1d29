#pragma once
// Server side of the signature-v3 check: rebuilds the canonical request from what
// arrived on the wire and compares signatures. Written independently of the client's
// signer on purpose, so the two check each other.
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvish::standin {

struct SignedRequest {
  std::string method;
  std::string target;  // raw request target: path, then "?" and the query
  std::vector<std::pair<std::string, std::string>> headers;  // as received
  std::string body;
};

struct Keys {
  std::string access_key_id;
  std::string access_key_secret;
  std::optional<std::string> security_token;  // demanded when set
};

// Why a request was refused, in the service's error vocabulary.
struct Refusal {
  int status = 400;
  std::string code;
  std::string message;
  std::string canonical_request;  // what the server computed, for diagnosis
};

// nullopt when the request is properly signed by `keys` at about `now`.
std::optional<Refusal> VerifyV3(const SignedRequest& request, const Keys& keys,
                                std::chrono::system_clock::time_point now);

// The canonical request the server expects (exposed for diagnosis and tests).
std::string CanonicalRequest(const SignedRequest& request,
                             const std::vector<std::string>& signed_headers);

}  // namespace corvish::standin
