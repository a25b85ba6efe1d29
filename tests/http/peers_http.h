#pragma once
// The peers of the HTTP suites, started once per test binary on loopback: an HTTPS and a
// plain HTTP recorder, tinyproxy with Basic authentication, microsocks with user/password.
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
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
  static HttpPeers& Get();  // each peer starts on first use; all stop at exit

  std::string HttpsHost();  // "127.0.0.1:port"
  std::string HttpHost();
  std::string ClientCertHost();  // HTTPS that requires a client certificate
  std::string OtherCaHost();     // HTTPS with a certificate from an untrusted CA
  int TinyproxyPort();
  int MicrosocksPort();

  // The records whose target starts with `prefix`, in arrival order.
  std::vector<Recorded> Records(const std::string& prefix) const;
  std::string TinyproxyLog() const;
  std::string MicrosocksLog() const;

  TestCa ca;
  std::string ClientCertPem();  // signed by `ca`
  std::string ClientKeyPem();
  std::string OtherCaPem();  // the CA of OtherCaHost, trusted by nobody

 private:
  HttpPeers();
  int Start(const std::string& name);
  void MakeClientCert();
  TempDir dir_;
  std::mutex mu_;
  std::map<std::string, int> ports_;
  std::vector<std::unique_ptr<Process>> processes_;
  bool client_cert_made_ = false;
  std::optional<TestCa> other_ca_;
};

}  // namespace corvish::test
