// `corvish connect` asks for the token and the instance at the same time, yet reports their
// failures in the order of the calls: a failed token call first, whenever the lookup failed.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/e2e/scripted_service.h"
#include "tests/e2e/texts.h"
#include "tests/support/peers.h"
#include "tests/support/programs.h"

namespace corvish::e2e {
namespace {

// Answers the instance lookups (both versions) at once with a 404, and holds the token call
// until the older version's lookup has been answered, so that the lookup fails first; that
// it did is written to the log. "refused" then refuses the token, "granted" grants it.
constexpr const char* kService = R"(
import threading
looked_up = threading.Event()
class Handler(JsonHandler):
    def do_GET(self):
        if self.path.startswith("/api/v2/tokens"):
            held = looked_up.wait(60)
            print("token answered " + ("after the lookup" if held else "alone"), flush=True)
            if mode == "refused":
                self.send_json(200, {"Success": False, "Code": "Late", "Message": "token refused"})
            else:
                self.send_json(200, {"Success": True, "Token": "tk-order"})
            return
        self.send_json(404, {"Code": "InstanceNotFound", "Message": "not here", "RequestId": "r-1"})
        if self.path.startswith("/api/v1/"):
            looked_up.set()
)";

struct OrderCase {
  const char* mode;
  const char* fatal;  // the start of the fatal line's message
};

const OrderCase kOrderCases[] = {
    {"refused", "Get access token failed.getAccessTokenFailed:Late-token refused"},
    {"granted",
     "Get instance info failed.SDKError:\n   StatusCode: 404\n   Code: InstanceNotFound"},
};

class CallOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(CallOrder, FailuresAreReportedInTheOrderOfTheCalls) {
  const OrderCase& c = GetParam();
  ScriptedService service(kService, c.mode);
  ASSERT_TRUE(service.Started()) << service.log();

  test::RunResult r = test::RunCommand(service.ConnectArgv("dsw-order"), "", service.Env(),
                                       std::chrono::seconds(120));

  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find(FatalLine(c.fatal).substr(0, FatalLine(c.fatal).size() - 2)),
            std::string::npos)
      << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  // The lookup ran beside the token call, not after it.
  EXPECT_NE(service.log().find("token answered after the lookup"), std::string::npos)
      << service.log();
}

INSTANTIATE_TEST_SUITE_P(Cases, CallOrder, ::testing::ValuesIn(kOrderCases),
                         [](const auto& info) { return std::string(info.param.mode); });

}  // namespace
}  // namespace corvish::e2e
