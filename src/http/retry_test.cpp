#include "http/retry.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>

#include "http/runtime_options.h"
#include "runtime/sdk_error.h"
#include "tests/support/peers.h"

namespace corvish::http {
namespace {

using runtime::Map;
using runtime::Value;

TEST(AllowRetry, Table) {
  Value on = Map{{"retryable", true}, {"maxAttempts", 3}};
  struct Case {
    const char* name;
    Value retry;
    std::optional<int64_t> attempt;
    bool want;
  } cases[] = {
      {"first attempt, no map", Value(), 0, true},
      {"unset attempt, no map", Value(), std::nullopt, true},
      {"first attempt, retry off", Map{{"retryable", false}}, 0, true},
      {"second attempt, no map", Value(), 1, false},
      {"not a map", Value("retry"), 1, false},
      {"attempt 1 of 3", on, 1, true},
      {"attempt 3 of 3", on, 3, true},
      {"attempt 4 of 3", on, 4, false},
      {"retryable as a string", Map{{"retryable", "true"}, {"maxAttempts", 3}}, 1, false},
      {"retryable false", Map{{"retryable", false}, {"maxAttempts", 3}}, 1, false},
      {"maxAttempts missing", Map{{"retryable", true}}, 1, false},
      {"maxAttempts as text", Map{{"retryable", true}, {"maxAttempts", "3"}}, 1, false},
      {"maxAttempts as JSON number",
       Map{{"retryable", true}, {"maxAttempts", runtime::JsonNumber{"3"}}}, 1, false},
  };
  for (const auto& c : cases) EXPECT_EQ(AllowRetry(c.retry, c.attempt), c.want) << c.name;
}

TEST(GetBackoffTime, InactivePoliciesGiveZero) {
  struct Case {
    const char* name;
    Value backoff;
  } cases[] = {
      {"no map", Value()},
      {"policy no", Map{{"policy", "no"}, {"period", 5}}},
      {"policy not a string", Map{{"policy", 1}, {"period", 5}}},
      {"period zero", Map{{"policy", "exponential"}, {"period", 0}}},
      {"period missing", Map{{"policy", "exponential"}}},
      {"period as text", Map{{"policy", "exponential"}, {"period", "5"}}},
  };
  for (const auto& c : cases) {
    for (int64_t n : {1, 2, 5}) EXPECT_EQ(GetBackoffTime(c.backoff, n), 0) << c.name << " " << n;
  }
}

TEST(GetBackoffTime, DrawsMultiplesOfThePeriodWithinTheWindow) {
  for (const char* policy : {"exponential", ""}) {  // any other text is the same policy
    Value backoff = Map{{"policy", policy}, {"period", 2}};
    EXPECT_EQ(GetBackoffTime(backoff, 1), 0);
    for (int64_t n : {2, 3, 6}) {
      std::set<int64_t> seen;
      int64_t max = ((int64_t{1} << n) - 2) * 2;
      for (int i = 0; i < 400; ++i) {
        int64_t w = GetBackoffTime(backoff, n);
        ASSERT_GE(w, 0);
        ASSERT_LE(w, max);
        ASSERT_EQ(w % 2, 0);
        seen.insert(w);
      }
      if (n == 2) {
        EXPECT_EQ(seen, (std::set<int64_t>{0, 2, 4}));
      }
    }
  }
  // Outside what the loop asks: attempt 0 and very large attempt numbers stay defined.
  Value backoff = Map{{"policy", "exponential"}, {"period", 1}};
  EXPECT_EQ(GetBackoffTime(backoff, 0), 0);
  EXPECT_EQ(GetBackoffTime(backoff, std::nullopt), 0);
  EXPECT_GE(GetBackoffTime(backoff, 100), 0);
  EXPECT_LE(GetBackoffTime(Map{{"policy", "exponential"}, {"period", -3}}, 3), 0);
}

// Run as a child by the next test: prints the first draws of a fresh process.
TEST(GetBackoffTime, PrintFirstDraws) {
  if (std::getenv("CORVISH_PRINT_DRAWS") == nullptr) GTEST_SKIP() << "helper of the next test";
  Value backoff = Map{{"policy", "exponential"}, {"period", 1}};
  std::string s = "draws:";
  for (int i = 0; i < 16; ++i) s += std::to_string(GetBackoffTime(backoff, 10)) + ",";
  std::printf("%s\n", s.c_str());
}

TEST(GetBackoffTime, TheGeneratorIsNeverSeeded) {
  // Two runs of the program draw the same sequence.
  auto run = [] {
    auto r = test::RunCommand({"/proc/self/exe", "--gtest_filter=GetBackoffTime.PrintFirstDraws"},
                              "", {.env = {{"CORVISH_PRINT_DRAWS", "1"}}});
    auto pos = r.out.find("draws:");
    return pos == std::string::npos ? std::string()
                                    : r.out.substr(pos, r.out.find('\n', pos) - pos);
  };
  std::string first = run();
  ASSERT_FALSE(first.empty());
  EXPECT_NE(first, "draws:0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,");
  EXPECT_EQ(run(), first);
}

TEST(Retryable, Table) {
  auto sdk = [](std::optional<int64_t> status) {
    auto d = std::make_shared<runtime::SDKError>();
    d->StatusCode = status;
    return std::optional<Error>(Error(d));
  };
  EXPECT_FALSE(Retryable(std::nullopt));
  EXPECT_TRUE(Retryable(sdk(500)));
  EXPECT_TRUE(Retryable(sdk(503)));
  EXPECT_FALSE(Retryable(sdk(499)));
  EXPECT_FALSE(Retryable(sdk(404)));
  EXPECT_FALSE(Retryable(sdk(std::nullopt)));
  EXPECT_TRUE(Retryable(Error("GET \"https://x/\": Connection refused")));
}

TEST(Sleep, ZeroOrLessReturnsAtOnce) {
  Sleep(std::nullopt);
  Sleep(0);
  Sleep(-5);
}

TEST(RuntimeOptions, StringListsAllFieldsWithNulls) {
  RuntimeOptions o;
  EXPECT_EQ(o.String(),
            "{\n   \"autoretry\": null,\n   \"ignoreSSL\": null,\n   \"maxAttempts\": null,\n"
            "   \"backoffPolicy\": null,\n   \"backoffPeriod\": null,\n   \"readTimeout\": null,\n"
            "   \"connectTimeout\": null,\n   \"localAddr\": null,\n   \"httpProxy\": null,\n"
            "   \"httpsProxy\": null,\n   \"noProxy\": null,\n   \"maxIdleConns\": null,\n"
            "   \"socks5Proxy\": null,\n   \"socks5NetWork\": null,\n   \"keepAlive\": null\n}");
  o.SetAutoretry(true).SetMaxAttempts(int64_t{3}).SetBackoffPolicy(std::string("no"));
  EXPECT_EQ(o.Autoretry, true);
  EXPECT_EQ(o.MaxAttempts, 3);
  EXPECT_NE(o.String().find("\"backoffPolicy\": \"no\""), std::string::npos);
}

}  // namespace
}  // namespace corvish::http
