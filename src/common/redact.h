#pragma once
// The secrets this process holds (access key secret, security token, tunnel tokens, proxy
// password) and the one redaction that every text it shows passes through. A peer may quote
// a secret back in an error message, so masking where a secret is used is not enough: the
// value is registered once, where it enters, and the output functions hide it wherever it
// turns up.
#include <cstddef>
#include <string>
#include <string_view>

namespace corvish::redact {

// What a secret is shown as.
inline constexpr std::string_view kMask = "******";

// Shorter values are not registered: hiding every "pass" or "abc" would garble ordinary
// words and keep nothing worth keeping.
inline constexpr std::size_t kMinSecretSize = 8;

// How long a value stays registered.
enum class Keep {
  kForever,  // for the rest of the process: keys, passwords
  kRecent,   // among the kRecentKept latest such values: short-lived tokens, one per tunnel
};
inline constexpr std::size_t kRecentKept = 256;

// Remembers `secret`, and the forms a peer may quote it in (query-escaped, JSON with "\/").
// Thread-safe.
void Register(std::string_view secret, Keep keep = Keep::kForever);

// `text` with every occurrence of a registered value replaced by kMask; occurrences that
// overlap or touch become one mask. Thread-safe.
std::string Apply(std::string_view text);

// Tests only: forgets every registered value.
void ForgetAllForTest();

}  // namespace corvish::redact
