#include "http/system_proxy.h"

#include <gtest/gtest.h>

namespace corvish::http {
namespace {

TEST(PacRunner, NeededOnlyWhenSomethingMayNameAScript) {
  struct Case {
    const char* name;
    std::vector<std::string> environment;
    std::vector<std::string> plugins;
    bool needed;
  } cases[] = {
      {"nothing installed", {"HOME=/h"}, {}, false},
      {"only runners", {"HOME=/h"}, {"pacrunner_webkit.so", "pacrunner_mozjs.so"}, false},
      {"a proxy named", {"https_proxy=http://p:3128"}, {"pacrunner_webkit.so"}, false},
      {"pac in http_proxy", {"http_proxy=pac+http://wpad/p.pac"}, {"pacrunner_webkit.so"}, true},
      {"pac, upper case", {"HTTP_PROXY=PAC+file:///p.pac"}, {}, true},
      {"wpad in https_proxy", {"HTTPS_PROXY=wpad://"}, {}, true},
      {"wpad in all_proxy", {"all_proxy=WPAD://"}, {}, true},
      {"pac in another variable", {"PACFILE=pac+http://p/p.pac"}, {}, false},
      {"no value", {"http_proxy"}, {}, false},
      {"desktop settings plugin", {}, {"pacrunner_webkit.so", "config_gnome3.so"}, true},
      {"network plugin", {}, {"network_networkmanager.so"}, true},
      {"unreadable module folder", {}, {"/usr/lib/libproxy/0.4.18/modules"}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(internal::PacRunnerMayBeNeeded(c.environment, c.plugins), c.needed) << c.name;
  }
}

}  // namespace
}  // namespace corvish::http
