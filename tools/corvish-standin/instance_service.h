#pragma once
// The stand-in's instance service: GetToken and GetInstance of 2022-01-01 and
// GetInstance of 2021-02-26, behind a signature-v3 check. Thread-safe.
#include <array>
#include <boost/beast/http.hpp>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "scenario.h"
#include "v3_verifier.h"

namespace corvish::standin {

namespace http = boost::beast::http;
using HttpRequest = http::request<http::string_body>;
using HttpResponse = http::response<http::string_body>;

struct ServiceSettings {
  Keys keys;
  std::string instance_id;
  Scenario scenario = Scenario::kNormal;
  std::string gateway_base;  // "https://host:port", where the web IDE (and tunnel) lives
  std::string fixed_token;   // when set, every GetToken issues exactly this token
  // How far the service's clock (its Date header, its signature check) is off.
  std::chrono::seconds clock_skew{0};
};

// How an answer goes out: whole, cut off half-way through its body, never, or whole but
// kLateBy late.
enum class Delivery { kWhole, kTruncated, kNever, kLate };
inline constexpr std::chrono::seconds kLateBy{3};

struct Answer {
  HttpResponse response;
  Delivery delivery = Delivery::kWhole;
};

class InstanceService {
 public:
  explicit InstanceService(ServiceSettings settings) : settings_(std::move(settings)) {}

  Answer Handle(const HttpRequest& request);

  // True for a token this service issued that has not expired.
  bool TokenValid(const std::string& token);

  const ServiceSettings& settings() const { return settings_; }

 private:
  // The service's clock: the host's, off by the configured skew.
  std::chrono::system_clock::time_point Now() const;
  HttpResponse Route(const HttpRequest& request, const std::string& request_id);
  HttpResponse GetToken(const std::string& query, const std::string& request_id);
  HttpResponse GetInstance(const std::string& version, const std::string& id,
                           const std::string& request_id);

  ServiceSettings settings_;
  std::mutex mu_;
  std::map<std::string, std::chrono::steady_clock::time_point> tokens_;
  std::set<std::string> nonces_;
  // Requests so far of each kind (see RequestNumber).
  std::array<unsigned long long, 4> requests_{};
  unsigned long long token_calls_ = 0;  // the token answers that would have succeeded
};

}  // namespace corvish::standin
