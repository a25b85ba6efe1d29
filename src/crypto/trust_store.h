#pragma once
// The roots a TLS client trusts, read from a certificate file and a hashed directory.
// A file is read once per process (again only when its text changes) and its certificates
// are shared by every store made from it: one run wants it for the API client and again for
// the tunnel. A certificate is decoded only when a verification asks for its name: the
// system bundle holds some 150 roots, and decoding them all took a start about 20 ms.
#include <openssl/types.h>

#include <string>

namespace corvish::crypto {

// A new store, owned by the caller (X509_STORE_free, or SSL_CTX_set_cert_store), trusting
// the certificates (and revocation lists) of `file` and those found by name hash in `dir`
// (a ':'-separated list; empty for none). Null when `file` cannot be read or holds neither,
// exactly when X509_STORE_load_file would fail on it.
X509_STORE* NewTrustStore(const std::string& file, const std::string& dir);

// Gives `ctx` the process's parsed roots (SSL_CERT_FILE and SSL_CERT_DIR honoured); when they
// cannot be had, OpenSSL's own default paths.
void UseDefaultTrustStore(SSL_CTX* ctx);

// Whether NewTrustStore would find `file` loadable; parses it now if it was not yet.
bool TrustFileLoads(const std::string& file);

// Whether `file` is there but is never read: not a regular file (a FIFO or a device could keep
// a reader waiting, or filling memory, for ever) or larger than any bundle of roots. Nothing
// may hand it to OpenSSL's own reader either.
bool TrustFileRefused(const std::string& file);

// OpenSSL's default file and directory, after SSL_CERT_FILE and SSL_CERT_DIR: what
// SSL_CTX_set_default_verify_paths reads.
std::string DefaultCertFile();
std::string DefaultCertDir();

}  // namespace corvish::crypto
