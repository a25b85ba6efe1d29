/*
 * Tests the default host builder against a fixed API domain, so each expected host can be written
 * out in full.
 */
#include "openapi/endpoint_rules.h"

#include <gtest/gtest.h>

#include "common/system.h"

namespace corvish::openapi {
namespace {

using Opt = std::optional<std::string>;

class EndpointRulesTest : public ::testing::Test {
 protected:
  // Each test sets the domain variable to "api.test" and removes it afterwards, so hosts end in
  // ".api.test" and the setting does not leak into other tests.
  void SetUp() override { system::SetEnv("VELTORA_CLOUD_API_DOMAIN", "api.test"); }
  void TearDown() override { system::UnsetEnv("VELTORA_CLOUD_API_DOMAIN"); }
};

TEST_F(EndpointRulesTest, BuildsHostsFromTheTemplates) {
  struct Case {
    Opt product, region, type, network, suffix;
    std::string host;
  };
  // The cases walk the template in order: product, "-suffix", "-network", ".region" for the
  // regional type only, then the domain.
  const Case cases[] = {
      {"QARM-ORRA", "xx-north-1", "regional", "vpc", "s1", "qarm-orra-s1-vpc.xx-north-1.api.test"},
      {"QARM-ORRA", "xx-north-1", "central", "public", {}, "qarm-orra.api.test"},
      {"QARM-ORRA", {}, {}, {}, {}, "qarm-orra.api.test"},
      // Only the exact, lower-case type is regional; the region is then not needed.
      {"p", {}, "Regional", {}, {}, "p.api.test"},
      {"p", "r", "", {}, {}, "p.api.test"},
      // "public" and no network are the same; PUBLIC is just another network name.
      {"p", "r", "regional", "public", {}, "p.r.api.test"},
      {"p", "r", "regional", {}, {}, "p.r.api.test"},
      {"p", "r", "regional", "PUBLIC", {}, "p-PUBLIC.r.api.test"},
      // Only the product is lower-cased.
      {"P", "Xx-1", "regional", "Vpc", "S", "p-S-Vpc.Xx-1.api.test"},
  };
  for (const Case& c : cases) {
    auto host = GetEndpointRules(c.product, c.region, c.type, c.network, c.suffix);
    ASSERT_TRUE(host.has_value()) << c.host;
    EXPECT_EQ(*host, c.host);
  }
}

TEST_F(EndpointRulesTest, RegionalWithoutRegionIsAPlainError) {
  // Unset and "" regions fail alike, with the text of a plain error rather than an SDK error.
  for (Opt region : {Opt{}, Opt{""}}) {
    auto host = GetEndpointRules("p", region, "regional", {}, {});
    ASSERT_FALSE(host.has_value());
    EXPECT_EQ(host.error().Text(), "RegionId is empty, please set a valid RegionId");
  }
}

TEST_F(EndpointRulesTest, DomainSettingHasANeutralDefault) {
  system::UnsetEnv("VELTORA_CLOUD_API_DOMAIN");
  auto host = GetEndpointRules("p", {}, {}, {}, {});
  ASSERT_TRUE(host.has_value());
  // Without the variable only the shape is checked: the host starts with "p." and something
  // follows, because the default domain is not fixed here.
  EXPECT_EQ(host->rfind("p.", 0), 0u);
  EXPECT_GT(host->size(), 2u);
}

}  // namespace
}  // namespace corvish::openapi
