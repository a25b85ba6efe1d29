#include "crypto/trust_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "tests/support/peers.h"
#include "tests/support/scoped_env.h"

namespace corvish::test {
namespace {

// Two throw-away CAs, each with a server certificate it signed.
class TrustStoreTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    std::filesystem::create_directories(*dir_ / "a");
    std::filesystem::create_directories(*dir_ / "b");
    a_ = new TestCa(MakeTestCa(*dir_ / "a"));
    b_ = new TestCa(MakeTestCa(*dir_ / "b"));
  }
  static void TearDownTestSuite() {
    delete a_;
    delete b_;
    delete dir_;
  }

  using Store = std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)>;

  static bool VerifiesWith(X509_STORE* store, const std::string& pem, unsigned long flags = 0) {
    std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_file(pem.c_str(), "r"), BIO_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(
        PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr), X509_free);
    std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> ctx(X509_STORE_CTX_new(),
                                                                        X509_STORE_CTX_free);
    EXPECT_TRUE(cert && ctx) << pem;
    if (!cert || !ctx || X509_STORE_CTX_init(ctx.get(), store, cert.get(), nullptr) != 1) {
      return false;
    }
    X509_STORE_CTX_set_flags(ctx.get(), flags);
    return X509_verify_cert(ctx.get()) == 1;
  }

  // Whether a store made from `file` and `dir` verifies the server certificate `pem`.
  static bool Verifies(const std::string& file, const std::string& dir, const std::string& pem,
                       unsigned long flags = 0) {
    Store store(crypto::NewTrustStore(file, dir), X509_STORE_free);
    EXPECT_TRUE(store) << file;
    return store && VerifiesWith(store.get(), pem, flags);
  }

  // The same question to a store that OpenSSL's own loaders filled at once.
  static bool OpenSslVerifies(const std::string& file, const std::string& dir,
                              const std::string& pem, unsigned long flags = 0) {
    Store store(X509_STORE_new(), X509_STORE_free);
    EXPECT_EQ(X509_STORE_load_file(store.get(), file.c_str()), 1) << file;
    if (!dir.empty()) {
      EXPECT_EQ(X509_STORE_load_path(store.get(), dir.c_str()), 1) << dir;
    }
    return VerifiesWith(store.get(), pem, flags);
  }

  // A directory holding `ca_pem` under its name hash, as the system's directory does.
  static void HashInto(const std::string& dir, const std::string& ca_pem) {
    std::filesystem::create_directories(dir);
    std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_file(ca_pem.c_str(), "r"), BIO_free);
    std::unique_ptr<X509, decltype(&X509_free)> ca(
        PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr), X509_free);
    ASSERT_TRUE(ca);
    char name[16];
    std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(ca.get()));
    WriteFile(dir + "/" + name, ReadFile(ca_pem));
  }

  using Cert = std::unique_ptr<X509, decltype(&X509_free)>;
  static Cert ReadCert(const std::string& pem_file) {
    std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_file(pem_file.c_str(), "r"), BIO_free);
    return Cert(PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr), X509_free);
  }
  static std::string TextOf(BIO* out) {
    char* data = nullptr;
    long n = BIO_get_mem_data(out, &data);
    return std::string(data, static_cast<size_t>(n));
  }
  // `der` as a PEM block named `name`.
  static std::string Pem(const char* name, const std::string& der) {
    std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), BIO_free);
    PEM_write_bio(out.get(), name, "", reinterpret_cast<const unsigned char*>(der.data()),
                  static_cast<long>(der.size()));
    return TextOf(out.get());
  }
  static std::string Der(const std::string& pem_file) {
    Cert cert = ReadCert(pem_file);
    unsigned char* der = nullptr;
    int n = i2d_X509(cert.get(), &der);
    std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(n));
    OPENSSL_free(der);
    return out;
  }
  // The certificate of `pem_file` as a "TRUSTED CERTIFICATE" block.
  static std::string AsTrusted(const std::string& pem_file) {
    Cert cert = ReadCert(pem_file);
    std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), BIO_free);
    PEM_write_bio_X509_AUX(out.get(), cert.get());
    return TextOf(out.get());
  }
  // A revocation list of `ca` (version 1 leaves the version out) revoking its server's
  // certificate.
  static std::string RevokingList(const TestCa& ca, long version) {
    Cert root = ReadCert(ca.ca_pem), server = ReadCert(ca.server_pem);
    std::unique_ptr<BIO, decltype(&BIO_free)> key_in(BIO_new_file(ca.ca_key.c_str(), "r"),
                                                     BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_bio_PrivateKey(key_in.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
    std::unique_ptr<X509_CRL, decltype(&X509_CRL_free)> crl(X509_CRL_new(), X509_CRL_free);
    std::unique_ptr<ASN1_TIME, decltype(&ASN1_TIME_free)> then(
        ASN1_TIME_adj(nullptr, time(nullptr), 0, -60), ASN1_TIME_free),
        next(ASN1_TIME_adj(nullptr, time(nullptr), 1, 0), ASN1_TIME_free);
    X509_REVOKED* revoked = X509_REVOKED_new();
    EXPECT_TRUE(root && server && key && crl && then && next && revoked);
    X509_REVOKED_set_serialNumber(revoked, X509_get_serialNumber(server.get()));
    X509_REVOKED_set_revocationDate(revoked, then.get());
    X509_CRL_add0_revoked(crl.get(), revoked);
    X509_CRL_set_version(crl.get(), version - 1);
    X509_CRL_set_issuer_name(crl.get(), X509_get_subject_name(root.get()));
    X509_CRL_set1_lastUpdate(crl.get(), then.get());
    X509_CRL_set1_nextUpdate(crl.get(), next.get());
    X509_CRL_sort(crl.get());
    EXPECT_GT(X509_CRL_sign(crl.get(), key.get(), EVP_sha256()), 0);
    std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), BIO_free);
    PEM_write_bio_X509_CRL(out.get(), crl.get());
    return TextOf(out.get());
  }

  static void SetOldTime(const std::string& path) {
    timespec old[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
  }

  static TempDir* dir_;
  static TestCa* a_;
  static TestCa* b_;
  TempDir tmp_;
};

TempDir* TrustStoreTest::dir_ = nullptr;
TestCa* TrustStoreTest::a_ = nullptr;
TestCa* TrustStoreTest::b_ = nullptr;

TEST_F(TrustStoreTest, FollowsTheTextOfTheFile) {
  const std::string file = tmp_ / "roots.pem";
  WriteFile(file, ReadFile(a_->ca_pem));
  EXPECT_TRUE(Verifies(file, "", a_->server_pem));
  EXPECT_FALSE(Verifies(file, "", b_->server_pem));

  // Rewritten in place at once: the file times may not tell the two versions apart.
  WriteFile(file, ReadFile(b_->ca_pem));
  EXPECT_TRUE(Verifies(file, "", b_->server_pem));
  EXPECT_FALSE(Verifies(file, "", a_->server_pem));

  WriteFile(file, ReadFile(a_->ca_pem) + ReadFile(b_->ca_pem));
  EXPECT_TRUE(Verifies(file, "", a_->server_pem));
  EXPECT_TRUE(Verifies(file, "", b_->server_pem));
}

TEST_F(TrustStoreTest, ASettledFileReplacedByAnotherIsReadAgain) {
  const std::string file = tmp_ / "roots.pem";
  WriteFile(file, ReadFile(a_->ca_pem));
  SetOldTime(file);
  EXPECT_TRUE(Verifies(file, "", a_->server_pem));
  EXPECT_TRUE(Verifies(file, "", a_->server_pem));  // from the parsed copy

  // As package tools update the bundle: a new file renamed over the old, times and all.
  const std::string next = tmp_ / "roots.pem.new";
  WriteFile(next, ReadFile(b_->ca_pem));
  SetOldTime(next);
  std::filesystem::rename(next, file);
  EXPECT_TRUE(Verifies(file, "", b_->server_pem));
  EXPECT_FALSE(Verifies(file, "", a_->server_pem));
}

// The file first, the directory for names the file does not hold; both CAs here carry
// the same name, so a root in the file hides its namesake in the directory.
TEST_F(TrustStoreTest, SameVerdictsAsReadingFileAndDirectoryAtOnce) {
  const std::string only_a = tmp_ / "a.pem";
  const std::string both = tmp_ / "both.pem";
  const std::string unrelated = tmp_ / "unrelated.pem";  // no CA: a server certificate
  WriteFile(only_a, ReadFile(a_->ca_pem));
  WriteFile(both, ReadFile(a_->ca_pem) + ReadFile(b_->ca_pem));
  WriteFile(unrelated, ReadFile(a_->server_pem));
  const std::string dir_b = tmp_ / "hashed-b";
  HashInto(dir_b, b_->ca_pem);

  const struct {
    std::string file, dir, server;
    bool want;
  } cases[] = {
      {only_a, "", a_->server_pem, true},        {only_a, "", b_->server_pem, false},
      {both, "", b_->server_pem, true},          {unrelated, dir_b, b_->server_pem, true},
      {unrelated, dir_b, a_->server_pem, false}, {only_a, dir_b, a_->server_pem, true},
      {only_a, dir_b, b_->server_pem, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + " + [" + c.dir + "] -> " + c.server);
    EXPECT_EQ(OpenSslVerifies(c.file, c.dir, c.server), c.want);
    EXPECT_EQ(Verifies(c.file, c.dir, c.server), c.want);
  }
}

TEST_F(TrustStoreTest, AFileThatDoesNotLoadGivesNoStore) {
  const struct {
    const char* name;
    std::string text;  // empty: the file is not there
  } cases[] = {
      {"missing", ""},
      {"not PEM", "just some words\n"},
      {"no certificate", "-----BEGIN NOTHING-----\nAAAA\n-----END NOTHING-----\n"},
      {"broken certificate", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"},
      {"cut short", Pem("CERTIFICATE", Der(a_->ca_pem).substr(0, 300))},
      {"no end line", ReadFile(a_->ca_pem).substr(0, 200)},
      {"bad base64", "-----BEGIN CERTIFICATE-----\nMII*\n-----END CERTIFICATE-----\n"},
      {"a root, then damage", ReadFile(a_->ca_pem) + Pem("CERTIFICATE", std::string(40, '\x30'))},
  };
  for (const auto& c : cases) {
    const std::string file = tmp_ / c.name;
    if (!c.text.empty()) WriteFile(file, c.text);
    EXPECT_FALSE(crypto::TrustFileLoads(file)) << c.name;
    EXPECT_EQ(crypto::NewTrustStore(file, ""), nullptr) << c.name;
    // The same verdict as OpenSSL's own reader.
    std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(),
                                                                  X509_STORE_free);
    EXPECT_NE(X509_STORE_load_file(store.get(), file.c_str()), 1) << c.name;
  }
  EXPECT_FALSE(crypto::TrustFileLoads(""));
}

// Certificates under each of their PEM names, revocation lists with and without a version,
// and blocks that are no roots, read as OpenSSL's own loader reads them.
TEST_F(TrustStoreTest, EachKindOfBlockCountsAsWithOpenSsl) {
  const std::string a_root = ReadFile(a_->ca_pem), b_root = ReadFile(b_->ca_pem);
  std::string old_name = a_root;  // "BEGIN X509 CERTIFICATE", "END X509 CERTIFICATE"
  for (size_t at = 0; (at = old_name.find(" CERTIFICATE-----", at)) != std::string::npos;) {
    old_name.replace(at, 1, " X509 ");
    at += 6;
  }
  // CA b's root and server, then CA a's server and root: the root is found by its name
  // wherever it stands.
  const std::string crowd =
      b_root + ReadFile(b_->server_pem) + ReadFile(a_->server_pem) + a_root;
  const unsigned long crl_check = X509_V_FLAG_CRL_CHECK;
  const struct {
    const char* name;
    std::string text;
    std::string server;
    unsigned long flags;
    bool want;
  } cases[] = {
      {"trusted certificate", AsTrusted(a_->ca_pem), a_->server_pem, 0, true},
      {"old name", old_name, a_->server_pem, 0, true},
      {"a key first", ReadFile(a_->ca_key) + a_root, a_->server_pem, 0, true},
      {"bytes after the certificate", Pem("CERTIFICATE", Der(a_->ca_pem) + std::string(2, '\0')),
       a_->server_pem, 0, true},
      {"among others", crowd, a_->server_pem, 0, true},
      {"among others, another CA's", crowd, b_->server_pem, 0, true},
      {"revoked by a version 2 list", a_root + RevokingList(*a_, 2), a_->server_pem, crl_check,
       false},
      {"revoked by a version 1 list", a_root + RevokingList(*a_, 1), a_->server_pem, crl_check,
       false},
      {"not revoked: no list asked for", a_root + RevokingList(*a_, 2), a_->server_pem, 0, true},
      {"only another CA's list", a_root + RevokingList(*b_, 2), a_->server_pem, crl_check,
       false},
      {"another CA's list and its root", b_root + RevokingList(*a_, 2), b_->server_pem, 0, true},
  };
  for (const auto& c : cases) {
    const std::string file = tmp_ / "roots.pem";
    WriteFile(file, c.text);
    EXPECT_EQ(OpenSslVerifies(file, "", c.server, c.flags), c.want) << c.name;
    EXPECT_EQ(Verifies(file, "", c.server, c.flags), c.want) << c.name;
  }
}

// A certificate whose structure holds but whose insides do not decode is passed over when a
// verification asks for it; OpenSSL's own loader would refuse the whole file instead.
TEST_F(TrustStoreTest, ACertificateDamagedInsideLeavesTheOthersUsable) {
  std::string damaged = Der(b_->ca_pem);
  size_t at = damaged.find("\x17\x0d");  // the validity's first UTCTime ...
  ASSERT_NE(at, std::string::npos);
  damaged[at] = '\x02';  // ... now an INTEGER of the same length
  const std::string file = tmp_ / "roots.pem";
  WriteFile(file, Pem("CERTIFICATE", damaged) + ReadFile(a_->ca_pem));
  EXPECT_TRUE(Verifies(file, "", a_->server_pem));
  EXPECT_FALSE(Verifies(file, "", b_->server_pem));
}

// What could keep a reader waiting, or filling memory, is never read; OpenSSL's own reader
// would wait on the FIFO (no one writes to it) and read the device for ever.
TEST_F(TrustStoreTest, NeverReadsWhatIsNoRegularFile) {
  const std::string fifo = tmp_ / "roots.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string regular = tmp_ / "roots.pem";
  WriteFile(regular, ReadFile(a_->ca_pem));
  const struct {
    std::string file;
    bool refused;
  } cases[] = {
      {fifo, true}, {"/dev/zero", true}, {tmp_.path(), true},
      {regular, false}, {tmp_ / "missing.pem", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(crypto::TrustFileRefused(c.file), c.refused) << c.file;
    if (c.refused) {
      EXPECT_FALSE(crypto::TrustFileLoads(c.file)) << c.file;
      EXPECT_EQ(crypto::NewTrustStore(c.file, ""), nullptr) << c.file;
    }
  }
  // The default store with SSL_CERT_FILE naming the FIFO: made at once, trusting nothing.
  ScopedEnv env;
  env.Set("SSL_CERT_FILE", fifo);
  env.Set("SSL_CERT_DIR", tmp_ / "no-such-dir");
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()),
                                                        SSL_CTX_free);
  crypto::UseDefaultTrustStore(ctx.get());
  EXPECT_FALSE(VerifiesWith(SSL_CTX_get_cert_store(ctx.get()), a_->server_pem));
}

}  // namespace
}  // namespace corvish::test
