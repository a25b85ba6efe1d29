/*
 * Checks the crypto wrappers against fixed expected outputs for digests and HMAC, Base64 round
 * trips and rejections, RSA signing with a freshly generated key and with a damaged copy of it,
 * and the random source. Binary results are compared as lower-case hex through HexEncode.
 */
#include "crypto/crypto.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

namespace corvish::crypto {
namespace {

TEST(Crypto, DigestsMatchKnownVectors) {
  struct Case {
    Digest d;
    std::string in, hex;
  } cases[] = {
      {Digest::kMd5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
      {Digest::kSha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {Digest::kSha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // The two examples of the SM3 standard.
      {Digest::kSm3, "abc", "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0"},
      {Digest::kSm3,
       [] {
         std::string s;
         // Sixteen repeats of four characters give a 64-byte input.
         for (int i = 0; i < 16; ++i) s += "abcd";
         return s;
       }(),
       "debe9ff92275b8a138604889c18e5a4d6fdb70e5387e5765293dcba39c0c5732"},
  };
  for (const auto& c : cases) EXPECT_EQ(HexEncode(Hash(c.d, c.in)), c.hex);
}

TEST(Crypto, HmacMatchesKnownVectors) {
  EXPECT_EQ(HexEncode(Hmac(Digest::kSha256, "key", "The quick brown fox jumps over the lazy dog")),
            "f7bc83f430538424b13298e6aa6fb143ef4d59a14946175997479dbc2d1a3cd8");
  EXPECT_EQ(HexEncode(Hmac(Digest::kSha1, "key", "The quick brown fox jumps over the lazy dog")),
            "de7c9b85b8b78aa6bc8a7a36f70a90701c9db4d9");
}

TEST(Crypto, Base64RoundTripAndRejects) {
  for (std::string s : std::initializer_list<std::string>{"", "f", "fo", "foo", "foob", "fooba",
                                                          "foobar", std::string("\0\xff", 2)}) {
    // The inputs cover every length modulo 3, so no padding, one '=' and two '=' are all
    // round-tripped, plus a NUL and a 0xff byte.
    EXPECT_EQ(Base64Decode(Base64Encode(s)), s);
  }
  EXPECT_EQ(Base64Encode("foobar"), "Zm9vYmFy");
  // '!' is outside the Base64 alphabet.
  EXPECT_EQ(Base64Decode("Zm9v!mFy"), std::nullopt);
  // A length of 3 is not a multiple of four.
  EXPECT_EQ(Base64Decode("Zm9"), std::nullopt);
}

// A fresh 2048-bit key as PKCS#8 DER.
std::string FreshRsaKey() {
  // Any failed step leaves der empty, which the caller's size assertion catches. The frees accept
  // null, so cleanup runs on every path.
  std::string der;
  EVP_PKEY* key = EVP_RSA_gen(2048);
  PKCS8_PRIV_KEY_INFO* info = key != nullptr ? EVP_PKEY2PKCS8(key) : nullptr;
  unsigned char* out = nullptr;
  int n = info != nullptr ? i2d_PKCS8_PRIV_KEY_INFO(info, &out) : 0;
  if (n > 0) der.assign(reinterpret_cast<char*>(out), static_cast<size_t>(n));
  OPENSSL_free(out);
  PKCS8_PRIV_KEY_INFO_free(info);
  EVP_PKEY_free(key);
  return der;
}

TEST(Crypto, RsaSignsWithGoodKeysAndRefusesBadOnes) {
  EXPECT_EQ(RsaSha256Sign("", "data"), std::nullopt);
  EXPECT_EQ(RsaSha256Sign("not a key", "data"), std::nullopt);

  std::string der = FreshRsaKey();
  // A 2048-bit RSA key in PKCS#8 DER is well over 1000 bytes, so this catches an empty or
  // cut-short result.
  ASSERT_GT(der.size(), 1000u);
  auto sig = RsaSha256Sign(der, "data");
  ASSERT_TRUE(sig);
  // A 2048-bit modulus gives 2048 / 8 = 256 signature bytes.
  EXPECT_EQ(sig->size(), 256u);
  EXPECT_EQ(RsaSha256Sign(der, "data"), sig);  // PKCS#1 v1.5 is deterministic

  // Byte 100 lies inside the modulus: damaged, the key still parses and would sign
  // wrongly, so it must be refused instead.
  der[100] ^= 0x01;
  EXPECT_EQ(RsaSha256Sign(der, "data"), std::nullopt);
}

TEST(Crypto, RandomBytesDiffer) {
  EXPECT_EQ(RandomBytes(16).size(), 16u);
  // Two 16-byte draws coincide with negligible probability.
  EXPECT_NE(RandomBytes(16), RandomBytes(16));
}

}  // namespace
}  // namespace corvish::crypto
