#include "crypto/trust_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "tests/support/peers.h"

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

  static bool VerifiesWith(X509_STORE* store, const std::string& pem) {
    std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_file(pem.c_str(), "r"), BIO_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(
        PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr), X509_free);
    std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> ctx(X509_STORE_CTX_new(),
                                                                        X509_STORE_CTX_free);
    EXPECT_TRUE(cert && ctx) << pem;
    if (!cert || !ctx || X509_STORE_CTX_init(ctx.get(), store, cert.get(), nullptr) != 1) {
      return false;
    }
    return X509_verify_cert(ctx.get()) == 1;
  }

  // Whether a store made from `file` and `dir` verifies the server certificate `pem`.
  static bool Verifies(const std::string& file, const std::string& dir, const std::string& pem) {
    Store store(crypto::NewTrustStore(file, dir), X509_STORE_free);
    EXPECT_TRUE(store) << file;
    return store && VerifiesWith(store.get(), pem);
  }

  // The same question to a store that OpenSSL's own loaders filled at once.
  static bool OpenSslVerifies(const std::string& file, const std::string& dir,
                              const std::string& pem) {
    Store store(X509_STORE_new(), X509_STORE_free);
    EXPECT_EQ(X509_STORE_load_file(store.get(), file.c_str()), 1) << file;
    if (!dir.empty()) {
      EXPECT_EQ(X509_STORE_load_path(store.get(), dir.c_str()), 1) << dir;
    }
    return VerifiesWith(store.get(), pem);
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

}  // namespace
}  // namespace corvish::test
