// `corvish connect` against an instance service whose answers are far too big: the run
// ends with one bounded fatal line and status 1, and its memory stays small, whatever the
// service sends.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>

#include "tests/e2e/scripted_service.h"
#include "tests/e2e/texts.h"
#include "tests/support/peers.h"
#include "tests/support/programs.h"

namespace corvish::e2e {
namespace {

// Answers every call in one way: "sized" and "unsized" send 300 MB of body (announced, or
// until the connection closes); "error" a 400 whose message alone is just under the 2 MiB
// cap on answers, and "refused" a refusal whose code and message are half that each: the
// largest answers that are still read whole.
constexpr const char* kService = R"(
class Handler(JsonHandler):
    def answer(self):
        if mode in ("error", "refused"):
            huge = "m" * ((2 << 20) - (64 << 10))
            answer = {"Code": "Huge", "Message": huge, "RequestId": "r-1"}
            if mode == "refused":
                answer = {"Success": False, "Code": huge[::2], "Message": huge[::2]}
            body = json.dumps(answer).encode()
            self.send_response(400 if mode == "error" else 200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        size = 300 * 1000 * 1000
        self.send_response(200)
        if mode == "sized":
            self.send_header("Content-Length", str(size))
        else:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        chunk = b"x" * 65536
        try:
            for _ in range(0, size, len(chunk)):
                self.wfile.write(chunk)
        except OSError:
            self.close_connection = True
    do_GET = do_POST = answer
)";

constexpr long kMaxRssKiB = 32 << 10;
constexpr size_t kMaxFatalLine = 64 << 10;

struct HugeAnswer {
  const char* mode;
  const char* cause;  // in the fatal line
};

const HugeAnswer kHugeAnswers[] = {
    {"sized", "answer body larger than 2 MiB; transfer stopped"},
    {"unsized", "answer body larger than 2 MiB; transfer stopped"},
    {"error", "more bytes)"},
    {"refused", "more bytes)"},
};

class HugeAnswers : public ::testing::TestWithParam<HugeAnswer> {};

TEST_P(HugeAnswers, EndWithABoundedFatalLineInLittleMemory) {
  const HugeAnswer& c = GetParam();
  ScriptedService service(kService, c.mode);
  ASSERT_TRUE(service.Started()) << service.log();
  const test::TempDir& dir = service.dir();

  test::RunResult r = test::RunCommand(
      service.ConnectArgv("dsw-limits", {"/usr/bin/time", "-o", dir / "rss", "-f", "%M"}), "",
      service.Env(), std::chrono::seconds(120));

  EXPECT_EQ(r.exit_code, 1) << r.err.substr(0, 2000);
  EXPECT_EQ(r.out, "");
  EXPECT_LT(r.err.size(), kMaxFatalLine);
  EXPECT_NE(r.err.find("level=fatal "), std::string::npos) << r.err.substr(0, 2000);
  EXPECT_NE(r.err.find("Get access token failed."), std::string::npos) << r.err.substr(0, 2000);
  EXPECT_NE(r.err.find(c.cause), std::string::npos) << r.err.substr(0, 2000);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // Sanitizers reserve shadow memory of their own.
  // time(1) puts "Command exited with non-zero status 1" on a line before the figure.
  std::string rss = test::ReadFile(dir / "rss");
  while (!rss.empty() && rss.back() == '\n') rss.pop_back();
  long rss_kib = std::stol(rss.substr(rss.rfind('\n') + 1));
  EXPECT_LT(rss_kib, kMaxRssKiB) << "peak resident set in KiB";
#endif
}

INSTANTIATE_TEST_SUITE_P(Cases, HugeAnswers, ::testing::ValuesIn(kHugeAnswers),
                         [](const auto& info) { return std::string(info.param.mode); });

}  // namespace
}  // namespace corvish::e2e
