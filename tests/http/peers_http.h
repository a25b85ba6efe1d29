#pragma once
// The peers of the HTTP suites, started once per test binary on loopback: an HTTPS and a
// plain HTTP recorder, tinyproxy with Basic authentication, microsocks with user/password.
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/peers.h"

namespace corvish::test {

struct Recorded {
  std::string method, target, body;
  std::vector<std::pair<std::string, std::string>> headers;
  int conn = 0;
  nlohmann::json client_cert;
  // Values of every header named `name` exactly as written.
  std::vector<std::string> Values(const std::string& name) const;
  // Any case.
  bool HasHeaderIgnoringCase(const std::string& name) const;
};

class HttpPeers {
 public:
  static HttpPeers& Get();  // started on first use, stopped at exit

  std::string HttpsHost() const;  // "127.0.0.1:port"
  std::string HttpHost() const;
  std::string ClientCertHost() const;  // HTTPS that requires a client certificate
  std::string OtherCaHost() const;     // HTTPS with a certificate from an untrusted CA
  int TinyproxyPort() const { return tinyproxy_port_; }
  int MicrosocksPort() const { return microsocks_port_; }

  // The records whose target starts with `prefix`, in arrival order.
  std::vector<Recorded> Records(const std::string& prefix) const;
  std::string TinyproxyLog() const;
  std::string MicrosocksLog() const;

  TestCa ca;
  std::string client_cert_pem, client_key_pem;  // signed by `ca`
  std::string other_ca_pem;                     // a CA that signed nothing we serve

 private:
  HttpPeers();
  TempDir dir_;
  int https_port_ = 0, http_port_ = 0, client_cert_port_ = 0, other_port_ = 0;
  int tinyproxy_port_ = 0, microsocks_port_ = 0;
  std::vector<std::unique_ptr<Process>> processes_;
};

}  // namespace corvish::test
