/*
 * Builds a two-level chain in memory with OpenSSL: a self-signed CA on a fresh P-256 key, then a
 * localhost server certificate on a second key, signed by that CA. Both certificates and keys are
 * returned as PEM text. NewCert serves both roles: with no issuer it signs itself and adds CA
 * extensions, and with an issuer it adds server extensions. OpenSSL failures caught by Check
 * become std::runtime_error.
 */
#include "test_ca.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace corvish::standin {
namespace {

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// The message names the failed step after a "test CA: " prefix.
void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test CA: ") + what);
}

Key NewKey() {
  Key key(EVP_EC_gen("P-256"));
  Check(key != nullptr, "key generation");
  return key;
}

void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Issuer and subject both go into the context because "keyid:always" and "hash" read key
  // identifiers from them.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  Check(ext != nullptr, "extension");
  // X509_add_ext stores its own copy, so the local extension is freed right after.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

Cert NewCert(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key) {
  Cert cert(X509_new());
  Check(cert != nullptr, "certificate");
  // Version value 2 means X.509 v3, which the extensions below require.
  X509_set_version(cert.get(), 2);
  // A random serial, and the issuer's key named below: two throw-away CAs of the same name
  // in one trust store still tell their certificates apart.
  unsigned char serial[8];
  Check(RAND_bytes(serial, sizeof serial) == 1, "serial");
  // Clearing the top bit keeps the 64-bit serial positive as a DER INTEGER.
  serial[0] &= 0x7F;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  Check(bn != nullptr && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get())) != nullptr,
        "serial");
  BN_free(bn);
  // A little slack backwards for clocks that disagree by a few minutes.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  // Valid until 172800 s, two days, from now.
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 2L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  // With no issuer the certificate names itself as issuer, and the caller passes its own key as
  // issuer_key.
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  if (issuer) {
    AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
    AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    AddExtension(cert.get(), signer, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
    AddExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  } else {
    // Its subject key identifier is what the server's authority key identifier points to.
    AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  }
  // Signing comes last so it covers every field and extension set above; X509_sign returns zero or
  // less on failure.
  Check(X509_sign(cert.get(), issuer_key, EVP_sha256()) > 0, "signing");
  return cert;
}

std::string ToPem(X509* cert) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  Check(PEM_write_bio_X509(bio.get(), cert) == 1, "PEM");
  char* data = nullptr;
  long len = BIO_get_mem_data(bio.get(), &data);
  // The memory BIO's data is not NUL-terminated, so the returned length bounds the copy.
  return std::string(data, len);
}

std::string ToPem(EVP_PKEY* key) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  // No cipher and no password, so the key is written unencrypted.
  Check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "PEM");
  char* data = nullptr;
  long len = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, len);
}

}  // namespace

ServerIdentity MakeThrowAwayIdentity() {
  Key ca_key = NewKey();
  Cert ca = NewCert(ca_key.get(), "corvish stand-in CA", nullptr, ca_key.get());
  Key server_key = NewKey();
  Cert server = NewCert(server_key.get(), "localhost", ca.get(), ca_key.get());
  ServerIdentity id;
  id.ca_pem = ToPem(ca.get());
  id.ca_key_pem = ToPem(ca_key.get());
  id.cert_pem = ToPem(server.get());
  // Leaf first, then CA, the order a server sends its chain in.
  id.cert_chain_pem = id.cert_pem + id.ca_pem;
  id.key_pem = ToPem(server_key.get());
  return id;
}

}  // namespace corvish::standin
