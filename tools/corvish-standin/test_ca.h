#pragma once
// A throw-away certificate authority and a server certificate for localhost and
// 127.0.0.1, made in memory so the stand-in needs no openssl command line. The tests'
// peers use the same maker (tests/support).
#include <string>

namespace corvish::standin {

struct ServerIdentity {
  std::string ca_pem;          // what clients trust (SSL_CERT_FILE)
  std::string ca_key_pem;      // the CA's private key (PKCS#8), for tests that sign more
  std::string cert_pem;        // server certificate
  std::string cert_chain_pem;  // server certificate, then the CA
  std::string key_pem;         // server private key (PKCS#8)
};

// Throws std::runtime_error when OpenSSL fails.
ServerIdentity MakeThrowAwayIdentity();

}  // namespace corvish::standin
