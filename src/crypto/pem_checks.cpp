/*
 * Validates the PEM texts a TLS client is given. CheckKeyPair parses a certificate and a private
 * key from memory and confirms they match; HasRootCertificate reports whether any certificate
 * parses. Each clears OpenSSL's error queue first, so the reason reported belongs to the failed
 * read.
 */
#include "crypto/pem_checks.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <array>
#include <memory>

namespace corvish::crypto {
namespace {

std::string OpenSslReason() {
  // ERR_get_error takes the oldest queued error and the rest are dropped. An empty queue means the
  // reader found no PEM block.
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return "no PEM data found";
  std::array<char, 256> buf{};
  ERR_error_string_n(e, buf.data(), buf.size());
  return buf.data();
}

struct BioDeleter {
  void operator()(BIO* b) const { BIO_free(b); }
};
using Bio = std::unique_ptr<BIO, BioDeleter>;
Bio MemBio(const std::string& s) {
  return Bio(BIO_new_mem_buf(s.data(), static_cast<int>(s.size())));
}

}  // namespace

// The certificate and key must parse and belong together, as the TLS layer would check
// when it loads them; failing here keeps the client unconfigured and the error clear.
Status CheckKeyPair(const std::string& cert_pem, const std::string& key_pem) {
  ERR_clear_error();
  auto cb = MemBio(cert_pem);
  std::unique_ptr<X509, decltype(&X509_free)> cert(
      PEM_read_bio_X509(cb.get(), nullptr, nullptr, nullptr), X509_free);
  if (!cert) return Fail("failed to parse client certificate: " + OpenSslReason());
  auto kb = MemBio(key_pem);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      PEM_read_bio_PrivateKey(kb.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
  if (!key) return Fail("failed to parse client key: " + OpenSslReason());
  // A mismatch leaves errors queued, and they are cleared so a later reason is not taken from this
  // check.
  if (X509_check_private_key(cert.get(), key.get()) != 1) {
    ERR_clear_error();
    return Fail("client key does not match the client certificate");
  }
  return {};
}

bool HasRootCertificate(const std::string& pem) {
  ERR_clear_error();
  auto b = MemBio(pem);
  bool any = false;
  while (X509* x = PEM_read_bio_X509(b.get(), nullptr, nullptr, nullptr)) {
    any = true;
    X509_free(x);
  }
  // The loop ends when a read fails, normally at the end of the text. That failure is not
  // reported, so its error is cleared.
  ERR_clear_error();
  return any;
}

}  // namespace corvish::crypto
