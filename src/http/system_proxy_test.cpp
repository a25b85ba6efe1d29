/*
 * Checks how the lookup is chosen: libproxy with its plugins, without them, or not loaded at all.
 * Each table row pairs an environment with a plugin listing.
 */
#include "http/system_proxy.h"

#include <gtest/gtest.h>

namespace corvish::http {
namespace {

using internal::SystemLookup;

TEST(SystemLookupChoice, PluginsOnlyWhenSomethingMayNameAScript) {
  // A listing that holds only a PAC runner never brings plugins in by itself, so the rows that use
  // it turn on the environment alone.
  const std::vector<std::string> runner = {"pacrunner_webkit.so"};
  // `name` labels a failing row in the test output, and `want` is what ChooseSystemLookup must
  // return.
  struct Case {
    const char* name;
    std::vector<std::string> environment;
    std::vector<std::string> plugins;
    SystemLookup want;
  } cases[] = {
      {"nothing installed", {"HOME=/h"}, {}, SystemLookup::kDirect},
      {"only runners", {"HOME=/h"}, {"pacrunner_webkit.so", "pacrunner_mozjs.so"},
       SystemLookup::kDirect},
      {"only no_proxy", {"no_proxy=*", "NO_PROXY=.corp"}, runner, SystemLookup::kDirect},
      {"empty proxy variable", {"http_proxy="}, runner, SystemLookup::kDirect},
      {"a variable without a value", {"http_proxy"}, runner, SystemLookup::kDirect},
      {"a proxy named", {"https_proxy=http://p:3128"}, runner, SystemLookup::kWithoutPlugins},
      {"an unusual proxy variable", {"ALL_PROXY=socks5://p:1080"}, runner,
       SystemLookup::kWithoutPlugins},
      {"pac in http_proxy", {"http_proxy=pac+http://wpad/p.pac"}, runner,
       SystemLookup::kAsInstalled},
      {"pac, upper case", {"HTTP_PROXY=PAC+file:///p.pac"}, {}, SystemLookup::kAsInstalled},
      {"wpad in https_proxy", {"HTTPS_PROXY=wpad://"}, {}, SystemLookup::kAsInstalled},
      {"pac in a variable libproxy does not read", {"PACFILE=pac+http://p/p.pac"}, runner,
       SystemLookup::kDirect},
      {"desktop settings plugin", {}, {"pacrunner_webkit.so", "config_gnome3.so"},
       SystemLookup::kAsInstalled},
      {"network plugin", {}, {"network_networkmanager.so"}, SystemLookup::kAsInstalled},
      {"unreadable module folder", {}, {"/usr/lib/libproxy/0.4.18/modules"},
       SystemLookup::kAsInstalled},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(internal::ChooseSystemLookup(c.environment, c.plugins), c.want) << c.name;
  }
}

}  // namespace
}  // namespace corvish::http
