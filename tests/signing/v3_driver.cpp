// Reads signature-v3 cases as JSON lines on stdin and prints one JSON string per line:
// the Authorization value. Lets an independent implementation check ours.
//
// {"method": "GET", "pathname": "/p" | null, "headers": [["Name", "value" | null], ...],
//  "query": [["k", "v" | null], ...], "algorithm": "...", "payload": "...",
//  "accesskey": "...", "secret": "..."}
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "signing/v3_authorization.h"

namespace {

using StringMap = std::map<std::string, std::optional<std::string>>;

// The fields the transport record offers the signer.
struct Request {
  std::optional<std::string> Method;
  std::optional<std::string> Pathname;
  StringMap Headers;
  StringMap Query;
};

std::optional<std::string> OptionalString(const nlohmann::json& j) {
  if (j.is_null()) return std::nullopt;
  return j.get<std::string>();
}

StringMap Pairs(const nlohmann::json& j) {
  StringMap out;
  for (const auto& pair : j) out[pair.at(0).get<std::string>()] = OptionalString(pair.at(1));
  return out;
}

}  // namespace

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    try {
      nlohmann::json c = nlohmann::json::parse(line);
      Request r{OptionalString(c.at("method")), OptionalString(c.at("pathname")),
                Pairs(c.at("headers")), Pairs(c.at("query"))};
      std::string auth = corvish::signing::GetAuthorization(
          r, c.at("algorithm").get<std::string>(), c.at("payload").get<std::string>(),
          c.at("accesskey").get<std::string>(), c.at("secret").get<std::string>());
      std::cout << nlohmann::json(auth).dump() << '\n';
    } catch (const nlohmann::json::exception& e) {
      std::cerr << "bad case: " << e.what() << '\n';
      return 2;
    }
  }
  return 0;
}
