/*
 * Pins the refresh threshold at 95 percent of the lifetime, truncated to whole seconds, and the
 * one fixed UTC form that ParseExpiration accepts.
 */
#include "credentials/credential_updater.h"

#include <gtest/gtest.h>

namespace corvish::credentials {
namespace {

TEST(CredentialUpdater, DueAtNinetyFivePercentOfTheLifetime) {
  credentialUpdater u;
  u.lastUpdateTimestamp = 1'000'000;
  u.credentialExpiration = 3600;
  // 3600 × 0.95 = 3420, so 3419 seconds after the refresh is not yet due.
  EXPECT_FALSE(u.needUpdateCredential(1'000'000 + 3419));
  EXPECT_EQ(u.inAdvanceScale, 0.95);
  EXPECT_TRUE(u.needUpdateCredential(1'000'000 + 3420));
  // The product is truncated to whole seconds: 95 % of 901 is 855.95.
  u.credentialExpiration = 901;
  EXPECT_FALSE(u.needUpdateCredential(1'000'000 + 854));
  EXPECT_TRUE(u.needUpdateCredential(1'000'000 + 855));
}

TEST(CredentialUpdater, AZeroedTrackerIsDue) {
  credentialUpdater u;
  // A zero lifetime makes the threshold zero, and 0 − 0 ≥ 0.
  EXPECT_TRUE(u.needUpdateCredential(0));
}

TEST(ParseExpiration, OnlyTheFixedUtcForm) {
  EXPECT_EQ(ParseExpiration("1970-01-01T00:00:00Z"), 0);
  EXPECT_EQ(ParseExpiration("2021-12-14T10:56:00Z"), 1639479360);
  EXPECT_EQ(ParseExpiration("2024-02-29T23:59:59Z"), 1709251199);
  // Each is rejected for its length, a separator, an impossible month, day or hour, a non-digit,
  // or a fraction.
  for (const char* bad :
       {"", "2021-12-14T10:56:00", "2021-12-14 10:56:00Z", "2021-13-14T10:56:00Z",
        "2023-02-29T10:56:00Z", "2021-12-14T24:00:00Z", "2021-12-14T10:56:00+01:00",
        "2021-1a-14T10:56:00Z", "2021-12-14T10:56:00.5Z"}) {
    EXPECT_EQ(ParseExpiration(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace corvish::credentials
