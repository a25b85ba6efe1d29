#include <windows.h>
// after windows.h
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <sys/stat.h>
#include <wincrypt.h>

#include <cstdlib>

#include "crypto/trust_platform.h"

namespace corvish::crypto::platform {

std::optional<FileState> StateOf(const std::string& file) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (file.empty() || !GetFileAttributesExA(file.c_str(), GetFileExInfoStandard, &data)) {
    return std::nullopt;
  }
  ULARGE_INTEGER written{};
  written.LowPart = data.ftLastWriteTime.dwLowDateTime;
  written.HighPart = data.ftLastWriteTime.dwHighDateTime;
  // FILETIME counts 100 ns steps since 1601; only differences matter here, but the cache
  // compares it with the wall clock, so it is moved to the Unix epoch.
  constexpr std::int64_t kEpochDifference = 116'444'736'000'000'000;
  std::int64_t mtime_ns = (static_cast<std::int64_t>(written.QuadPart) - kEpochDifference) * 100;
  std::int64_t size = (static_cast<std::int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  bool regular = (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
  return FileState{0, 0, size, mtime_ns, regular};
}

// Windows has no set-user-ID programs.
const char* RootsVariable(const char* name) { return std::getenv(name); }

bool AddSystemRoots(X509_STORE* store) {
  HCERTSTORE system = CertOpenSystemStoreW(0, L"ROOT");
  if (system == nullptr) return false;
  int added = 0;
  for (PCCERT_CONTEXT cert = CertEnumCertificatesInStore(system, nullptr); cert != nullptr;
       cert = CertEnumCertificatesInStore(system, cert)) {
    const unsigned char* der = cert->pbCertEncoded;
    X509* x = d2i_X509(nullptr, &der, static_cast<long>(cert->cbCertEncoded));
    if (x == nullptr) continue;
    if (X509_STORE_add_cert(store, x) == 1) ++added;
    X509_free(x);
  }
  CertCloseStore(system, 0);
  return added > 0;
}

}  // namespace corvish::crypto::platform
