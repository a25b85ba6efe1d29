#include "http/transport_settings.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <array>
#include <memory>

#include "common/env.h"
#include "common/text.h"
#include "crypto/crypto.h"
#include "http/proxy.h"

namespace corvish::http {
namespace {

std::string OpenSslReason() {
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
  ERR_clear_error();
  return any;
}

Result<long> IpResolveFor(const std::optional<std::string>& network) {
  std::string n = text::ToLower(network.value_or(""));
  if (n.empty() || n == "tcp") return CURL_IPRESOLVE_WHATEVER;
  if (n == "tcp4") return CURL_IPRESOLVE_V4;
  if (n == "tcp6") return CURL_IPRESOLVE_V6;
  return Fail(fmt::format("unknown network {}", n));
}

}  // namespace

Result<Transport> getHttpTransport(const std::string& protocol, const std::string& domain,
                                   const RuntimeObject& rt) {
  Transport t;
  auto proxy = getHttpProxy(protocol, domain, rt);
  if (!proxy) return std::unexpected(proxy.error());

  t.ignore_ssl = rt.IgnoreSSL.value_or(false);
  if (protocol == "https" && rt.Key && rt.Cert) {
    if (auto ok = CheckKeyPair(*rt.Cert, *rt.Key); !ok) return std::unexpected(ok.error());
    t.client_cert = *rt.Cert;
    t.client_key = *rt.Key;
    if (rt.CA) {
      if (!HasRootCertificate(*rt.CA)) return Fail("Failed to parse root certificate");
      t.ca = *rt.CA;
    }
  }
  if (!t.ca) {
    if (auto file = env::Get("SSL_CERT_FILE"); !file.empty()) t.ca_file = file;
  }

  auto socks = getSocks5Proxy(rt);
  if (!socks) return std::unexpected(socks.error());
  int64_t connect = rt.ConnectTimeout.value_or(0);
  if (*socks) {
    auto resolve = IpResolveFor(rt.Socks5NetWork);
    if (!resolve) return std::unexpected(resolve.error());
    t.ip_resolve = *resolve;
    // Every connection, the one to an HTTP proxy included, starts at the SOCKS5 proxy,
    // and the limit for reaching it counts milliseconds.
    if (*proxy) {
      const ProxyUrl& hp = **proxy;
      t.proxy = hp.url;
      t.pre_proxy = (*socks)->url;
      t.proxy_authorization =
          hp.user ? "Basic " + crypto::Base64Encode(*hp.user + ":" + hp.password.value_or("")) : "";
    } else {
      t.proxy = (*socks)->url;
    }
    t.connect_timeout_ms = connect > 0 ? connect : 0;
  } else {
    if (*proxy) t.proxy = (*proxy)->url;
    t.connect_timeout_ms = connect > 0 ? connect * 1000 : 0;
  }
  t.local_addr = rt.LocalAddr.value_or("");
  return t;
}

}  // namespace corvish::http
