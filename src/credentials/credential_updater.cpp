/*
 * Provides the Unix-seconds clock, the refresh test for short-lived keys, and a strict parser for
 * UTC expiration stamps.
 */
#include "credentials/credential_updater.h"

#include <chrono>

namespace corvish::credentials {

int64_t SystemUnixSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool credentialUpdater::needUpdateCredential(int64_t now) {
  // A zero scale counts as unset and is stored as 0.95, so the first call changes the object; any
  // other scale is kept.
  if (inAdvanceScale == 0) inAdvanceScale = 0.95;
  // The product is truncated toward zero: a 901-second lifetime gives 855.95, which becomes 855,
  // so the keys are due 855 seconds after the refresh.
  auto threshold = static_cast<int64_t>(static_cast<double>(credentialExpiration) * inAdvanceScale);
  return now - lastUpdateTimestamp >= threshold;
}

namespace {

std::optional<int> Digits(std::string_view s, size_t pos, size_t n) {
  int v = 0;
  // The caller has already checked the length and separators, so pos + n never runs past s.
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

}  // namespace

std::optional<int64_t> ParseExpiration(std::string_view s) {
  // 2021-12-14T10:56:00Z
  if (s.size() != 20 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' ||
      s[16] != ':' || s[19] != 'Z')
    return std::nullopt;
  auto y = Digits(s, 0, 4), mo = Digits(s, 5, 2), d = Digits(s, 8, 2);
  auto h = Digits(s, 11, 2), mi = Digits(s, 14, 2), se = Digits(s, 17, 2);
  if (!y || !mo || !d || !h || !mi || !se || *h > 23 || *mi > 59 || *se > 59) return std::nullopt;
  std::chrono::year_month_day date{std::chrono::year(*y), std::chrono::month(*mo),
                                   std::chrono::day(*d)};
  // Rejects dates the calendar lacks, such as February 29 in a non-leap year.
  if (!date.ok()) return std::nullopt;
  auto days = std::chrono::sys_days(date).time_since_epoch().count();
  // Days since the epoch times 86400, plus the time of day: 1970-01-01T00:00:00Z gives 0.
  return int64_t{days} * 86400 + *h * 3600 + *mi * 60 + *se;
}

}  // namespace corvish::credentials
