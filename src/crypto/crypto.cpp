/*
 * Thin wrappers over OpenSSL for digests, HMAC, RSA-SHA256 signing, Base64, hex and random bytes.
 * Md maps the Digest enum to an OpenSSL digest for both Hash and Hmac. Failures come back as an
 * empty string or an empty optional rather than an exception, so callers must test the result.
 */
#include "crypto/crypto.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <memory>

namespace corvish::crypto {
namespace {

// Maps each Digest to OpenSSL's digest. A value outside the enum falls through to null, which
// makes EVP_Digest and HMAC fail, so Hash and Hmac return empty.
const EVP_MD* Md(Digest digest) {
  switch (digest) {
    case Digest::kMd5:
      return EVP_md5();
    case Digest::kSha1:
      return EVP_sha1();
    case Digest::kSha256:
      return EVP_sha256();
    case Digest::kSm3:
      return EVP_sm3();
  }
  return nullptr;
}

}  // namespace

std::string Hash(Digest digest, std::string_view data) {
  // EVP_MAX_MD_SIZE fits any digest; len receives the actual size, such as 32 for SHA-256, and
  // only that many bytes are returned.
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!EVP_Digest(data.data(), data.size(), out, &len, Md(digest), nullptr)) return {};
  return std::string(reinterpret_cast<char*>(out), len);
}

std::string Hmac(Digest digest, std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!HMAC(Md(digest), key.data(), static_cast<int>(key.size()),
            reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &len))
    return {};
  return std::string(reinterpret_cast<char*>(out), len);
}

std::optional<std::string> RsaSha256Sign(std::string_view pkcs8_der, std::string_view data) {
  const auto* p = reinterpret_cast<const unsigned char*>(pkcs8_der.data());
  std::unique_ptr<PKCS8_PRIV_KEY_INFO, decltype(&PKCS8_PRIV_KEY_INFO_free)> info(
      d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(pkcs8_der.size())),
      PKCS8_PRIV_KEY_INFO_free);
  if (!info) return std::nullopt;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_PKCS82PKEY(info.get()),
                                                          EVP_PKEY_free);
  // The key is parsed in two steps, DER to PKCS#8 info and then to an EVP_PKEY. A key of another
  // type parses but is refused here.
  if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) return std::nullopt;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  size_t len = 0;
  // The first EVP_DigestSign, with a null buffer, only reports the largest signature length, such
  // as 256 for a 2048-bit key. The second one signs and may lower len, hence the resize.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(data.data()),
                     data.size()) != 1)
    return std::nullopt;
  std::string sig(len, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                     reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1)
    return std::nullopt;
  sig.resize(len);
  // A key whose parts do not fit together still "signs", with a different wrong signature
  // each time; checking against the public half costs little and turns that into a refusal.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> verify(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!verify ||
      EVP_DigestVerifyInit(verify.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
      EVP_DigestVerify(verify.get(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                       reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1)
    return std::nullopt;
  return sig;
}

std::string Base64Encode(std::string_view bytes) {
  // Four characters for every started group of three bytes: 4 bytes give 4*((4+2)/3) = 8
  // characters, the last two of them padding.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(n);
  return out;
}

std::optional<std::string> Base64Decode(std::string_view text) {
  // Only the standard alphabet and '=' pass, in whole groups of four, so text with line breaks or
  // without padding is refused.
  if (text.size() % 4 != 0) return std::nullopt;
  for (char c : text) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '+' || c == '/' || c == '=';
    if (!ok) return std::nullopt;
  }
  std::string out(3 * text.size() / 4, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock keeps the zero bytes that padding stands for.
  size_t pad = 0;
  if (!text.empty() && text.back() == '=')
    pad = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  // For "Zg==", n is 3 and pad is 2, which leaves the one real byte. Empty text gives n 0 and pad
  // 0.
  out.resize(n - pad);
  return out;
}

std::string HexEncode(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    // High nibble first: byte 0xa7 gives 'a' and then '7'.
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

bool RandomBytes(void* out, size_t n) {
  // Success is RAND_bytes returning exactly 1; any other value counts as failure.
  return RAND_bytes(static_cast<unsigned char*>(out), static_cast<int>(n)) == 1;
}

std::string RandomBytes(size_t n) {
  std::string out(n, '\0');
  // On failure the result is empty, which a caller cannot tell from a request for zero bytes.
  if (!RandomBytes(out.data(), n)) return {};
  return out;
}

}  // namespace corvish::crypto
