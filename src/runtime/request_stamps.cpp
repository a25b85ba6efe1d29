/*
 * Produces the per-request stamps: an HTTP date in GMT, a random hex nonce, and a user agent built
 * once from the OS name, CPU architecture and compiler. The nonce hashes secure random bytes
 * together with digits from a shared, mutex-guarded generator, then sets fixed bits before hex
 * encoding.
 */
#include "runtime/request_stamps.h"

#include <fmt/format.h>

#include <ctime>
#include <mutex>
#include <random>

#include "common/system.h"
#include "crypto/crypto.h"

namespace corvish::runtime {
namespace {

// The architecture name is fixed at compile time from the target macros.
constexpr const char* kArch =
#if defined(__x86_64__) || defined(_M_X64)
    "amd64";
#elif defined(__aarch64__)
    "arm64";
#elif defined(__i386__)
    "386";
#elif defined(__arm__)
    "arm";
#else
    "unknown";
#endif

// Gives the compiler's name and major.minor.patch version, or "C++/0" when the compiler is not
// recognized.
std::string CompilerToken() {
#if defined(__clang__)
  return fmt::format("Clang/{}.{}.{}", __clang_major__, __clang_minor__, __clang_patchlevel__);
#elif defined(__GNUC__)
  return fmt::format("GCC/{}.{}.{}", __GNUC__, __GNUC_MINOR__, __GNUC_PATCHLEVEL__);
#else
  return "C++/0";
#endif
}

// The process-wide generator of the nonce digits. It is never seeded, so its sequence repeats
// from run to run; the nonce's uniqueness comes from the secure random bytes.
std::string RandomDigits(std::size_t n) {
  static std::mutex mu;
  static std::mt19937_64 gen;
  static constexpr char kDigits[] = "1234567890";
  // Each pick is an index 0–9 into the ten-character digit table.
  std::uniform_int_distribution<int> pick(0, 9);
  std::lock_guard lock(mu);
  std::string out(n, '0');
  for (auto& c : out) c = kDigits[pick(gen)];
  return out;
}

}  // namespace

std::string FormatHttpDate(std::chrono::system_clock::time_point t) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  // Day and month names are indexed by tm_wday (0 is Sunday) and tm_mon (0 is January) from the
  // UTC breakdown.
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", kDays[tm.tm_wday], tm.tm_mday,
                     kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::string GetDateUTCString() { return FormatHttpDate(std::chrono::system_clock::now()); }

std::optional<std::string> GetNonce() {
  std::string seed(16, '\0');
  if (!crypto::RandomBytes(seed.data(), seed.size())) return std::nullopt;
  // The MD5 of 16 random bytes plus 16 digits is a 16-byte binary digest.
  std::string id = crypto::Hash(crypto::Digest::kMd5, seed + RandomDigits(16));
  // Byte 6 keeps its low four bits and gets high nibble 2. Byte 8 keeps its low six bits and gets
  // top bits 10.
  id[6] = static_cast<char>((static_cast<unsigned char>(id[6]) & 0x0F) | 0x20);
  id[8] = static_cast<char>((static_cast<unsigned char>(id[8]) & 0x3F) | 0x80);
  // Hex encoding the 16 bytes yields the 32 characters.
  return crypto::HexEncode(id);
}

const std::string& DefaultUserAgent() {
  // The string is built once, on the first call, and reused for the life of the process.
  static const std::string ua = fmt::format("VeltoraCloud ({}; {}) {} Core/0.01 ZudDSL/1",
                                            system::OsName(), kArch, CompilerToken());
  return ua;
}

std::string GetUserAgent(const std::optional<std::string>& user_agent) {
  if (user_agent && !user_agent->empty()) return DefaultUserAgent() + " " + *user_agent;
  return DefaultUserAgent();
}

}  // namespace corvish::runtime
