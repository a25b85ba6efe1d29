/*
 * Checks that PrintLog fills the placeholders, adds both time stamps and the error, and sends the
 * line to the sink. A closed logger only keeps the line.
 */
#include "runtime/request_logger.h"

#include <gtest/gtest.h>

#include <regex>
#include <vector>

namespace corvish::runtime {
namespace {

TEST(RequestLoggerTest, FillsPlaceholders) {
  std::vector<std::string> out;
  Logger logger([&](const std::string& l) { out.push_back(l); },
                "{time}|{ts}|{channel}|{method} {uri} HTTP/{version} {code} {res_body}|{error}");
  LogFields fields;
  InitLogMsg(fields);
  EXPECT_EQ(fields.size(), 17u);
  fields["{method}"] = "GET";
  fields["{uri}"] = "/a?b=1";
  fields["{version}"] = "1.1";
  fields["{code}"] = "200";
  logger.PrintLog(fields, Error("boom"));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], logger.LastLogMsg());
  // The empty {channel} leaves two "|" side by side after the UTC stamp.
  EXPECT_TRUE(std::regex_match(out[0], std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\|)"
                                                  R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z\|\|)"
                                                  R"(GET /a\?b=1 HTTP/1.1 200 \|boom)")))
      << out[0];
}

// An open flag of false skips the sink, but LastLogMsg still holds the substituted line.
TEST(RequestLoggerTest, ClosedLoggerKeepsTheLineOnly) {
  int writes = 0;
  Logger logger([&](const std::string&) { ++writes; }, "{code}", false);
  LogFields fields{{"{code}", "500"}};
  logger.PrintLog(fields);
  EXPECT_EQ(writes, 0);
  EXPECT_EQ(logger.LastLogMsg(), "500");
}

}  // namespace
}  // namespace corvish::runtime
