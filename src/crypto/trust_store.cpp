#include "crypto/trust_store.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "crypto/trust_platform.h"

namespace corvish::crypto {
namespace {

// Frees with OpenSSL's own function for the type.
template <auto Free>
struct FreedBy {
  template <typename T>
  void operator()(T* p) const {
    Free(p);
  }
};
using StorePtr = std::unique_ptr<X509_STORE, FreedBy<X509_STORE_free>>;
using NamePtr = std::unique_ptr<X509_NAME, FreedBy<X509_NAME_free>>;
using X509Ptr = std::unique_ptr<X509, FreedBy<X509_free>>;
using CrlPtr = std::unique_ptr<X509_CRL, FreedBy<X509_CRL_free>>;

struct OpenSslFree {
  void operator()(void* p) const { OPENSSL_free(p); }
};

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

// One certificate or revocation list of a file, decoded only when a verification asks for its
// name: OpenSSL 3 takes about 0.13 ms to decode a certificate (its key goes through the
// provider decoders), and of the 150 roots of a system bundle a run needs one or two.
struct Entry {
  enum class Kind { kCertificate, kTrustedCertificate, kRevocationList };
  Kind kind;
  std::string der;
  NamePtr name;  // the certificate's subject; the revocation list's issuer
  bool decoded = false;
  X509Ptr cert;  // null until decoded, and when decoding fails: then it is as if absent
  CrlPtr crl;
};

struct Objects {
  std::mutex mu;  // guards the decoding of entries, which lookups on any thread ask for
  std::vector<Entry> entries;
};
using ObjectsPtr = std::shared_ptr<Objects>;

struct Parsed {
  FileState state;
  std::int64_t read_at_ns = 0;  // when the text was read
  std::string text;             // the file as it was parsed
  ObjectsPtr objects;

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

// Far more than any bundle of roots; a larger file is refused rather than read into memory.
constexpr std::int64_t kMaxRootsBytes = 64 << 20;

// Whether a file in `state` may be read: a FIFO or a device could keep a reader waiting, or
// filling memory, for ever.
bool Readable(const FileState& state) { return state.regular && state.size <= kMaxRootsBytes; }

// The text of `file`, whose size was `size` when it was found readable.
std::optional<std::string> ReadWhole(const std::string& file, std::int64_t size) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text;
  text.reserve(static_cast<size_t>(size));
  char chunk[1 << 16];
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    text.append(chunk, in.gcount());
    if (std::ssize(text) > kMaxRootsBytes) return std::nullopt;  // it grew since its size was read
  }
  if (in.bad()) return std::nullopt;
  return text;
}

// One DER element: its tag and where its contents lie.
struct Element {
  int tag = 0, xclass = 0;
  bool constructed = false;
  const unsigned char* start = nullptr;  // its header
  const unsigned char* contents = nullptr;
  const unsigned char* end = nullptr;  // just past its contents
};

// Reads the element at `p`, which must end by `end`, and moves `p` past it.
bool ReadElement(const unsigned char*& p, const unsigned char* end, Element& e) {
  if (p >= end) return false;
  e.start = p;
  long length = 0;
  int flags = ASN1_get_object(&p, &length, &e.tag, &e.xclass, end - p);
  // 0x80: damaged, or longer than what holds it; 0x21: an indefinite length, never DER.
  if ((flags & 0x80) != 0 || flags == (V_ASN1_CONSTRUCTED | 1)) return false;
  e.constructed = (flags & V_ASN1_CONSTRUCTED) != 0;
  e.contents = p;
  e.end = p + length;
  p = e.end;
  return true;
}

bool ReadSequence(const unsigned char*& p, const unsigned char* end, Element& e) {
  return ReadElement(p, end, e) && e.constructed && e.xclass == V_ASN1_UNIVERSAL &&
         e.tag == V_ASN1_SEQUENCE;
}

// The name a lookup finds `der` by, read from its place in the structure without decoding the
// rest: a certificate's subject (after the version, serial number, signature algorithm,
// issuer and validity of its signed part), a revocation list's issuer (after its version and
// signature algorithm). Null when the structure is damaged.
NamePtr NameOf(Entry::Kind kind, const std::string& der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  const unsigned char* const end = p + der.size();
  Element whole, signed_part, e;
  // Whatever follows the structure is left alone, as OpenSSL's reader leaves it (a trusted
  // certificate's trust settings are there).
  if (!ReadSequence(p, end, whole)) return nullptr;
  p = whole.contents;
  if (!ReadSequence(p, whole.end, signed_part)) return nullptr;
  p = signed_part.contents;
  // The version comes first, and may be left out.
  if (!ReadElement(p, signed_part.end, e)) return nullptr;
  bool crl = kind == Entry::Kind::kRevocationList;
  bool versioned = crl ? e.xclass == V_ASN1_UNIVERSAL && e.tag == V_ASN1_INTEGER
                       : e.xclass == V_ASN1_CONTEXT_SPECIFIC && e.tag == 0;
  if (!versioned) p = e.start;
  // Then the signature algorithm; a certificate has its serial number before it, and its
  // issuer and validity after it.
  for (int i = 0, before_name = crl ? 1 : 4; i < before_name; ++i) {
    if (!ReadElement(p, signed_part.end, e)) return nullptr;
  }
  Element name;
  if (!ReadSequence(p, signed_part.end, name)) return nullptr;
  const unsigned char* q = name.start;
  NamePtr decoded(d2i_X509_NAME(nullptr, &q, name.end - name.start));
  return decoded && q == name.end ? std::move(decoded) : nullptr;
}

std::optional<Entry::Kind> KindOf(std::string_view pem_name) {
  static constexpr std::pair<std::string_view, Entry::Kind> kKinds[] = {
      {PEM_STRING_X509, Entry::Kind::kCertificate},
      {PEM_STRING_X509_OLD, Entry::Kind::kCertificate},
      {PEM_STRING_X509_TRUSTED, Entry::Kind::kTrustedCertificate},
      {PEM_STRING_X509_CRL, Entry::Kind::kRevocationList},
  };
  for (const auto& [name, kind] : kKinds) {
    if (pem_name == name) return kind;
  }
  return std::nullopt;
}

// The certificates and revocation lists of a PEM text, each with its name; null when the text
// is damaged or holds none, as X509_STORE_load_file would fail. Other blocks (keys) are passed
// over. A certificate whose insides are damaged is found out only when a lookup asks for it.
ObjectsPtr Index(const std::string& text) {
  std::unique_ptr<BIO, decltype(&BIO_free)> in(
      BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), BIO_free);
  if (!in) return nullptr;
  auto objects = std::make_shared<Objects>();
  for (;;) {
    char* pem_name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    if (PEM_read_bio(in.get(), &pem_name, &header, &data, &length) != 1) {
      // The end of the text reads as a missing start line; anything else is damage.
      unsigned long err = ERR_peek_last_error();
      if (ERR_GET_LIB(err) == ERR_LIB_PEM && ERR_GET_REASON(err) == PEM_R_NO_START_LINE) break;
      return nullptr;
    }
    std::unique_ptr<char, OpenSslFree> own_name(pem_name), own_header(header);
    std::unique_ptr<unsigned char, OpenSslFree> own_data(data);
    std::optional<Entry::Kind> kind = KindOf(pem_name);
    if (!kind) continue;
    if (*header != '\0') return nullptr;  // an encrypted certificate: never a root
    Entry entry;
    entry.kind = *kind;
    entry.der.assign(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
    entry.name = NameOf(entry.kind, entry.der);
    if (!entry.name) return nullptr;
    objects->entries.push_back(std::move(entry));
  }
  if (objects->entries.empty()) return nullptr;
  return objects;
}

void Decode(Entry& e) {
  if (e.decoded) return;
  e.decoded = true;
  const auto* p = reinterpret_cast<const unsigned char*>(e.der.data());
  const long length = static_cast<long>(e.der.size());
  ERR_set_mark();  // a failure here is the entry's, not the verification's
  switch (e.kind) {
    case Entry::Kind::kCertificate: e.cert.reset(d2i_X509(nullptr, &p, length)); break;
    case Entry::Kind::kTrustedCertificate: e.cert.reset(d2i_X509_AUX(nullptr, &p, length)); break;
    case Entry::Kind::kRevocationList: e.crl.reset(d2i_X509_CRL(nullptr, &p, length)); break;
  }
  ERR_pop_to_mark();
}

// The indexed objects of `file`; indexed now unless its text is the same as last time.
ObjectsPtr ParsedFile(const std::string& file) {
  const std::optional<FileState> found = platform::StateOf(file);
  if (!found || !Readable(*found)) return nullptr;
  const FileState& state = *found;
  {
    std::lock_guard lock(cache_mu);
    for (const Parsed& p : Cache()) {
      if (p.Vouched(state)) return p.objects;
    }
  }
  const std::int64_t read_at = NowNs();
  std::optional<std::string> text = ReadWhole(file, state.size);
  if (!text) return nullptr;

  std::lock_guard lock(cache_mu);
  auto& cache = Cache();
  for (Parsed& p : cache) {
    if (p.text == *text) {
      p.state = state;
      p.read_at_ns = read_at;
      return p.objects;
    }
  }
  ObjectsPtr objects = Index(*text);
  ERR_clear_error();
  if (!objects) return nullptr;
  if (cache.size() >= kKeptFiles) cache.erase(cache.begin());
  cache.push_back(Parsed{state, read_at, std::move(*text), objects});
  return objects;
}

// A lookup over an indexed file, so that a new store needs no copy of it: like the directory
// lookup, it puts every object of the asked name into the asking store (chain building
// looks there for all of them) and hands back the first.
int FromParsed(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name,
               X509_OBJECT* ret) {
  auto* held = static_cast<ObjectsPtr*>(X509_LOOKUP_get_method_data(lookup));
  X509_STORE* store = X509_LOOKUP_get_store(lookup);
  if (held == nullptr || store == nullptr) return 0;
  Objects& objects = **held;
  // The entries keep their objects until they go, and they outlive this lookup.
  std::vector<X509*> certs;
  std::vector<X509_CRL*> crls;
  {
    std::lock_guard lock(objects.mu);
    for (Entry& e : objects.entries) {
      bool is_crl = e.kind == Entry::Kind::kRevocationList;
      if (is_crl != (type == X509_LU_CRL) || X509_NAME_cmp(e.name.get(), name) != 0) continue;
      Decode(e);
      if (e.cert) certs.push_back(e.cert.get());
      if (e.crl) crls.push_back(e.crl.get());
    }
  }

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
  delete static_cast<ObjectsPtr*>(X509_LOOKUP_get_method_data(lookup));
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
  ObjectsPtr parsed = ParsedFile(file);
  if (!parsed || ParsedFileLookup() == nullptr) return nullptr;
  StorePtr store(X509_STORE_new());
  if (!store) return nullptr;
  // The file first, then the directory: the order in which they would have been loaded.
  X509_LOOKUP* from_file =
      X509_STORE_add_lookup(store.get(), const_cast<X509_LOOKUP_METHOD*>(ParsedFileLookup()));
  auto held = std::make_unique<ObjectsPtr>(std::move(parsed));
  if (from_file == nullptr || X509_LOOKUP_set_method_data(from_file, held.get()) != 1) {
    ERR_clear_error();
    return nullptr;
  }
  held.release();  // now the lookup's, freed with it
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

bool TrustFileRefused(const std::string& file) {
  const std::optional<FileState> found = platform::StateOf(file);
  return found && !Readable(*found);
}

std::string DefaultCertFile() {
  return FromEnvironment(X509_get_default_cert_file_env(), X509_get_default_cert_file());
}

std::string DefaultCertDir() {
  return FromEnvironment(X509_get_default_cert_dir_env(), X509_get_default_cert_dir());
}

void UseDefaultTrustStore(SSL_CTX* ctx) {
  const std::string file = DefaultCertFile();
  if (X509_STORE* roots = NewTrustStore(file, DefaultCertDir())) {
    SSL_CTX_set_cert_store(ctx, roots);
  } else if (TrustFileRefused(file)) {
    // OpenSSL's own reader would wait on it: the directory alone, which may well not do.
    SSL_CTX_load_verify_dir(ctx, DefaultCertDir().c_str());
    ERR_clear_error();
  } else if (!platform::AddSystemRoots(SSL_CTX_get_cert_store(ctx))) {
    SSL_CTX_set_default_verify_paths(ctx);
  }
}

}  // namespace corvish::crypto
