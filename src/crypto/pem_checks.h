#pragma once
// Checks of PEM texts a TLS client is handed, made before the TLS layer sees them so that
// a bad setting fails with a clear error.
#include <string>

#include "common/error.h"

namespace corvish::crypto {

// The certificate and key parse and belong together.
Status CheckKeyPair(const std::string& cert_pem, const std::string& key_pem);

// At least one PEM certificate parses.
bool HasRootCertificate(const std::string& pem);

}  // namespace corvish::crypto
