#include "credentials/utils.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <chrono>
#include <mutex>
#include <random>

#include "common/query_escape.h"
#include "crypto/crypto.h"

namespace corvish::credentials {

Runtime NewRuntime(int64_t readTimeout, int64_t connectTimeout, std::string proxy,
                   std::string host) {
  return Runtime{readTimeout, connectTimeout, std::move(proxy), std::move(host)};
}

namespace {

// Shared, never seeded: only the secure random bytes make identifiers unique.
std::mt19937_64& Prng(std::unique_lock<std::mutex>& lock) {
  static std::mutex mu;
  static std::mt19937_64 prng;
  lock = std::unique_lock<std::mutex>(mu);
  return prng;
}

}  // namespace

std::string RandStringBytes(int n) {
  static constexpr std::string_view kLetters =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::unique_lock<std::mutex> lock;
  auto& prng = Prng(lock);
  std::uniform_int_distribution<size_t> pick(0, kLetters.size() - 1);
  std::string out;
  for (int i = 0; i < n; ++i) out += kLetters[pick(prng)];
  return out;
}

Result<std::string> GetUUID() {
  std::string ns(16, '\0');
  if (!crypto::RandomBytes(ns.data(), ns.size())) {
    return Fail("cannot read the secure random source");
  }
  std::string id = crypto::Hash(crypto::Digest::kMd5, ns + RandStringBytes(16));
  id[6] = static_cast<char>((static_cast<unsigned char>(id[6]) & 0x0F) | 0x20);
  id[8] = static_cast<char>((static_cast<unsigned char>(id[8]) & 0x3F) | 0x80);
  return crypto::HexEncode(id);
}

std::string ShaHmac1(std::string_view source, std::string_view secret) {
  return crypto::Base64Encode(crypto::Hmac(crypto::Digest::kSha1, secret, source));
}

Result<std::string> Sha256WithRsa(std::string_view source, std::string_view secret) {
  std::string b64;
  for (char c : secret) {
    if (c != '\n' && c != '\r') b64 += c;
  }
  auto der = crypto::Base64Decode(b64);
  if (!der) return Fail("the private key is not valid Base64");
  auto sig = crypto::RsaSha256Sign(*der, source);
  if (!sig) return Fail("the private key is not a PKCS #8 RSA private key");
  return crypto::Base64Encode(*sig);
}

std::string GetTimeInFormatISO8601() {
  auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  return fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", now);
}

std::string GetURLFormedMap(const std::map<std::string, std::string>& params) {
  return text::EncodeQuery(params);
}

}  // namespace corvish::credentials
