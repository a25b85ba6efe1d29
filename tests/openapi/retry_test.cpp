// The call frame's retry loop against real failures: error answers, dropped connections
// and a stalled answer. Back-off waits go to an injected sleeper, never to the clock.
#include "tests/openapi/fixture.h"

namespace corvish::openapi::testing {
namespace {

using nlohmann::json;

const json kOk = {{"status", 200}, {"json", {{"ok", true}}}};
const json k500 = {{"status", 500}, {"json", {{"Code", "Internal"}}}};
// A transport failure that no HTTP client resends on its own (a dropped reused connection
// may be).
const json kBroken = {{"garbage", true}};

class RetryTest : public StandInTest {
 protected:
  void SetUp() override {
    client_ = MakeClient();
    client_.Sleeper = [this](int64_t seconds) { sleeps_.push_back(seconds); };
  }
  Result<CallResult> Run(const json& answers, const http::RuntimeOptions& runtime) {
    standin().Script(answers);
    return client_.CallApi(&params_, {}, runtime);
  }
  size_t Attempts() { return standin().Requests().size(); }

  Client client_;
  Params params_ = InstanceParams();
  std::vector<int64_t> sleeps_;
};

http::RuntimeOptions Autoretry() {
  http::RuntimeOptions runtime;
  runtime.SetAutoretry(true);
  return runtime;
}

TEST_F(RetryTest, OneAttemptByDefaultWhateverTheFailure) {
  for (const json& answer : {k500, kBroken}) {
    auto result = Run(json::array({answer}), http::RuntimeOptions{});
    EXPECT_FALSE(result.has_value());
    EXPECT_EQ(Attempts(), 1u) << answer.dump();
  }
  EXPECT_TRUE(sleeps_.empty());
}

TEST_F(RetryTest, AutoretryMakesFourAttemptsOnTransportFailures) {
  auto result = Run(json::array({kBroken}), Autoretry());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().As<runtime::SDKError>(), nullptr);
  EXPECT_EQ(Attempts(), 4u);
  EXPECT_TRUE(sleeps_.empty());  // policy "no" by default
}

TEST_F(RetryTest, ServerErrorsWithAStatusCodeAreRetriedClientErrorsAreNot) {
  auto result = Run(json::array({k500, k500, kOk}), Autoretry());
  ASSERT_TRUE(result.has_value()) << result.error().Text();
  EXPECT_EQ(Attempts(), 3u);

  result = Run(json::array({k500}), Autoretry());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(AsSdkError(result.error()).StatusCode, 500);
  EXPECT_EQ(Attempts(), 4u);

  result = Run(json::array({{{"status", 499}, {"json", json::object()}}}), Autoretry());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(Attempts(), 1u);
}

TEST_F(RetryTest, MaxAttemptsBoundsTheRetries) {
  http::RuntimeOptions runtime = Autoretry();
  runtime.SetMaxAttempts(1);
  EXPECT_FALSE(Run(json::array({kBroken}), runtime).has_value());
  EXPECT_EQ(Attempts(), 2u);
}

TEST_F(RetryTest, BackoffWaitsComeFromThePolicyAndPeriod) {
  http::RuntimeOptions runtime = Autoretry();
  runtime.SetMaxAttempts(6).SetBackoffPolicy("exponential").SetBackoffPeriod(2);
  EXPECT_FALSE(Run(json::array({kBroken}), runtime).has_value());
  EXPECT_EQ(Attempts(), 7u);
  // Before attempt n the wait is a multiple of the period below (2^n - 1) * period; the
  // wait before attempt 1 is always 0, so it never sleeps.
  EXPECT_LE(sleeps_.size(), 5u);
  for (int64_t s : sleeps_) {
    EXPECT_GT(s, 0);
    EXPECT_EQ(s % 2, 0);
    EXPECT_LE(s, (64 - 2) * 2);
  }
}

TEST_F(RetryTest, AStalledAnswerEndsAtTheReadTimeoutAndIsRetried) {
  http::RuntimeOptions runtime = Autoretry();
  runtime.SetMaxAttempts(1).SetReadTimeout(300);
  auto result = Run(json::array({{{"stall", 5}, {"json", json::object()}}}), runtime);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().As<runtime::SDKError>(), nullptr);
  EXPECT_EQ(Attempts(), 2u);
}

TEST_F(RetryTest, ReadTimeoutFallsBackToTheClientsSetting) {
  client_.ReadTimeout = 300;
  auto result = Run(json::array({{{"stall", 5}, {"json", json::object()}}}), {});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().As<runtime::SDKError>(), nullptr);
}

TEST_F(RetryTest, OlderStylesDoNotRetryErrorAnswersWithoutStatusCode) {
  client_.SignatureAlgorithm = "v2";
  for (const char* style : {"ROA", "RPC"}) {
    params_.SetStyle(style);
    auto result = Run(json::array({k500}), Autoretry());
    ASSERT_FALSE(result.has_value());
    EXPECT_FALSE(AsSdkError(result.error()).StatusCode.has_value());
    EXPECT_EQ(Attempts(), 1u) << style;
    // ...unless the error body itself says statusCode.
    result = Run(json::array({{{"status", 500}, {"json", {{"statusCode", "503"}}}}}), Autoretry());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(AsSdkError(result.error()).StatusCode, 503);
    EXPECT_EQ(Attempts(), 4u) << style;
  }
}

}  // namespace
}  // namespace corvish::openapi::testing
