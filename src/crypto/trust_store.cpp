#include "crypto/trust_store.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "crypto/trust_platform.h"

namespace corvish::crypto {
namespace {

struct StoreDeleter {
  void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
using StorePtr = std::unique_ptr<X509_STORE, StoreDeleter>;

// Which file in which state. Equal states can still hide a change made within the
// granularity of file times, so a state only vouches for the text once the file had not
// been touched for a while when it was read.
using platform::FileState;

constexpr std::int64_t kSettledNs = 2'000'000'000;

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

struct Parsed {
  FileState state;
  std::int64_t read_at_ns = 0;  // when the text was read
  std::string text;             // the file as it was parsed
  StorePtr objects;  // its certificates and revocation lists; never used to verify itself

  bool Vouched(const FileState& now) const {
    return now == state && state.mtime_ns < read_at_ns - kSettledNs;
  }
};

// A few files at most in one run (the system bundle, SSL_CERT_FILE); tests go through more.
constexpr size_t kKeptFiles = 4;

std::mutex cache_mu;
std::vector<Parsed>& Cache() {
  static auto* cache = new std::vector<Parsed>;  // never destroyed: used until exit
  return *cache;
}

StorePtr Ref(const StorePtr& store) {
  return X509_STORE_up_ref(store.get()) ? StorePtr(store.get()) : nullptr;
}

std::optional<std::string> ReadWhole(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text;
  std::error_code ec;
  auto size = std::filesystem::file_size(file, ec);
  if (!ec) text.reserve(size);
  char chunk[1 << 16];
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) text.append(chunk, in.gcount());
  if (in.bad()) return std::nullopt;
  return text;
}

// What X509_STORE_load_file does with a PEM file, on text already read: every certificate
// and revocation list goes in, and the file fails when PEM reading fails or finds none.
StorePtr Parse(const std::string& text) {
  StorePtr store(X509_STORE_new());
  std::unique_ptr<BIO, decltype(&BIO_free)> in(
      BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), BIO_free);
  if (!store || !in) return nullptr;
  // An empty passphrase, as there: an encrypted key in the file is skipped, never prompted for.
  STACK_OF(X509_INFO)* infos =
      PEM_X509_INFO_read_bio(in.get(), nullptr, nullptr, const_cast<char*>(""));
  if (infos == nullptr) return nullptr;
  int count = 0;
  bool ok = true;
  for (int i = 0; ok && i < sk_X509_INFO_num(infos); ++i) {
    X509_INFO* info = sk_X509_INFO_value(infos, i);
    if (info->x509 != nullptr) {
      ok = X509_STORE_add_cert(store.get(), info->x509) == 1;
      ++count;
    }
    if (ok && info->crl != nullptr) {
      ok = X509_STORE_add_crl(store.get(), info->crl) == 1;
      ++count;
    }
  }
  sk_X509_INFO_pop_free(infos, X509_INFO_free);
  if (!ok || count == 0) return nullptr;
  return store;
}

// The parsed objects of `file`; parsed now unless its text is the same as last time.
StorePtr ParsedFile(const std::string& file) {
  const std::optional<FileState> found = platform::StateOf(file);
  if (!found) return nullptr;
  const FileState& state = *found;
  {
    std::lock_guard lock(cache_mu);
    for (const Parsed& p : Cache()) {
      if (p.Vouched(state)) return Ref(p.objects);
    }
  }
  const std::int64_t read_at = NowNs();
  std::optional<std::string> text = ReadWhole(file);
  if (!text) return nullptr;

  std::lock_guard lock(cache_mu);
  auto& cache = Cache();
  for (Parsed& p : cache) {
    if (p.text == *text) {
      p.state = state;
      p.read_at_ns = read_at;
      return Ref(p.objects);
    }
  }
  StorePtr objects = Parse(*text);
  ERR_clear_error();
  if (!objects) return nullptr;
  if (cache.size() >= kKeptFiles) cache.erase(cache.begin());
  cache.push_back(Parsed{state, read_at, std::move(*text), Ref(objects)});
  return objects;
}

// A lookup over a parsed file, so that a new store needs no copy of it: like the directory
// lookup, it puts every object of the asked name into the asking store (chain building
// looks there for all of them) and hands back the first.
int FromParsed(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name,
               X509_OBJECT* ret) {
  auto* parsed = static_cast<X509_STORE*>(X509_LOOKUP_get_method_data(lookup));
  X509_STORE* store = X509_LOOKUP_get_store(lookup);
  if (parsed == nullptr || store == nullptr) return 0;
  // The parsed store holds its objects until it goes, and it outlives this lookup.
  std::vector<X509*> certs;
  std::vector<X509_CRL*> crls;
  if (!X509_STORE_lock(parsed)) return 0;
  STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(parsed);
  // Sorted by type and name: the matches follow the first one.
  for (int i = X509_OBJECT_idx_by_subject(objects, type, name);
       i >= 0 && i < sk_X509_OBJECT_num(objects); ++i) {
    X509_OBJECT* obj = sk_X509_OBJECT_value(objects, i);
    if (X509_OBJECT_get_type(obj) != type) break;
    if (X509* cert = X509_OBJECT_get0_X509(obj)) {
      if (X509_NAME_cmp(X509_get_subject_name(cert), name) != 0) break;
      certs.push_back(cert);
    } else if (X509_CRL* crl = X509_OBJECT_get0_X509_CRL(obj)) {
      if (X509_NAME_cmp(X509_CRL_get_issuer(crl), name) != 0) break;
      crls.push_back(crl);
    }
  }
  X509_STORE_unlock(parsed);

  for (X509* cert : certs) X509_STORE_add_cert(store, cert);
  for (X509_CRL* crl : crls) X509_STORE_add_crl(store, crl);
  // The caller takes its own reference to what comes back; the set1 one is returned.
  if (!certs.empty() && X509_OBJECT_set1_X509(ret, certs.front()) == 1) {
    X509_free(certs.front());
    return 1;
  }
  if (!crls.empty() && X509_OBJECT_set1_X509_CRL(ret, crls.front()) == 1) {
    X509_CRL_free(crls.front());
    return 1;
  }
  return 0;
}

void FreeParsed(X509_LOOKUP* lookup) {
  X509_STORE_free(static_cast<X509_STORE*>(X509_LOOKUP_get_method_data(lookup)));
}

const X509_LOOKUP_METHOD* ParsedFileLookup() {
  static X509_LOOKUP_METHOD* method = [] {
    X509_LOOKUP_METHOD* m = X509_LOOKUP_meth_new("corvish parsed file");
    if (m != nullptr) {
      X509_LOOKUP_meth_set_get_by_subject(m, &FromParsed);
      X509_LOOKUP_meth_set_free(m, &FreeParsed);
    }
    return m;
  }();
  return method;
}

std::string FromEnvironment(const char* name, const char* fallback) {
  // OpenSSL ignores these variables in set-user-ID programs; so does this.
  const char* value = platform::RootsVariable(name);
  return value != nullptr ? value : fallback;
}

}  // namespace

X509_STORE* NewTrustStore(const std::string& file, const std::string& dir) {
  StorePtr parsed = ParsedFile(file);
  if (!parsed || ParsedFileLookup() == nullptr) return nullptr;
  StorePtr store(X509_STORE_new());
  if (!store) return nullptr;
  // The file first, then the directory: the order in which they would have been loaded.
  X509_LOOKUP* from_file =
      X509_STORE_add_lookup(store.get(), const_cast<X509_LOOKUP_METHOD*>(ParsedFileLookup()));
  if (from_file == nullptr || X509_LOOKUP_set_method_data(from_file, parsed.get()) != 1) {
    ERR_clear_error();
    return nullptr;
  }
  parsed.release();  // now the lookup's, freed with it
  if (!dir.empty()) {
    X509_LOOKUP* lookup = X509_STORE_add_lookup(store.get(), X509_LOOKUP_hash_dir());
    if (lookup == nullptr || X509_LOOKUP_add_dir(lookup, dir.c_str(), X509_FILETYPE_PEM) != 1) {
      ERR_clear_error();
      return nullptr;
    }
  }
  return store.release();
}

bool TrustFileLoads(const std::string& file) { return ParsedFile(file) != nullptr; }

std::string DefaultCertFile() {
  return FromEnvironment(X509_get_default_cert_file_env(), X509_get_default_cert_file());
}

std::string DefaultCertDir() {
  return FromEnvironment(X509_get_default_cert_dir_env(), X509_get_default_cert_dir());
}

void UseDefaultTrustStore(SSL_CTX* ctx) {
  if (X509_STORE* roots = NewTrustStore(DefaultCertFile(), DefaultCertDir())) {
    SSL_CTX_set_cert_store(ctx, roots);
  } else if (!platform::AddSystemRoots(SSL_CTX_get_cert_store(ctx))) {
    SSL_CTX_set_default_verify_paths(ctx);
  }
}

}  // namespace corvish::crypto
