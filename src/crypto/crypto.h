#pragma once
// The one wrapper of OpenSSL's primitives. Every function is pure and thread-safe;
// byte strings are std::string holding raw bytes.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace corvish::crypto {

enum class Digest { kMd5, kSha1, kSha256, kSm3 };

// Raw digest bytes.
std::string Hash(Digest digest, std::string_view data);
// Raw MAC bytes.
std::string Hmac(Digest digest, std::string_view key, std::string_view data);

// RSA PKCS#1 v1.5 signature over SHA-256 with a DER-encoded PKCS#8 private key.
// Empty optional when the key is unusable.
std::optional<std::string> RsaSha256Sign(std::string_view pkcs8_der, std::string_view data);

std::string Base64Encode(std::string_view bytes);
// Standard alphabet with padding; empty optional for malformed input.
std::optional<std::string> Base64Decode(std::string_view text);

// Lower-case hexadecimal.
std::string HexEncode(std::string_view bytes);

// From the system's secure random source; aborts never, returns false on failure.
bool RandomBytes(void* out, size_t n);
std::string RandomBytes(size_t n);

}  // namespace corvish::crypto
