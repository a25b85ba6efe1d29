/*
 * Tests the logger's line layout and its bare-or-quoted value rule. They also check that lines
 * from two threads stay whole, that Fatal exits with status 1, and that a registered secret is
 * masked at every level. The thread and redaction tests send output to a temporary file with
 * SetOutput and set it back to null afterwards.
 */
#include "common/logger.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "common/redact.h"

namespace corvish::log {
namespace {

using std::chrono::sys_days;

TEST(Logger, LineFormat) {
  // This is 08:00 UTC on 1 May 2024. A +2 h offset shows it as 10:00, and a -5:30 offset as 02:30.
  auto when = sys_days{std::chrono::year{2024} / 5 / 1} + std::chrono::hours(8);
  EXPECT_EQ(FormatLine(Level::kInfo, "hello", when, 2 * 3600),
            "time=\"2024-05-01T10:00:00+02:00\" level=info msg=hello\n");
  // An empty message drops the msg field, and a zero offset is written as Z.
  EXPECT_EQ(FormatLine(Level::kFatal, "", when, 0), "time=\"2024-05-01T08:00:00Z\" level=fatal\n");
  EXPECT_EQ(FormatLine(Level::kWarning, "a b", when, -(5 * 3600 + 30 * 60)),
            "time=\"2024-05-01T02:30:00-05:30\" level=warning msg=\"a b\"\n");
}

TEST(Logger, BareOrQuotedValues) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"abc-DEF.1/2@x^y+z_", "abc-DEF.1/2@x^y+z_"},
      {"with space", R"("with space")"},
      {"key=value", R"("key=value")"},
      {"line\nbreak", R"("line\nbreak")"},
      {"quote\"", R"("quote\"")"},
      {"\x1b[31m", R"("\x1b[31m")"},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
      {"\xff", R"("\xff")"},
      {"", ""},  // every character of the empty value is bare
  };
  for (const auto& c : cases) EXPECT_EQ(FormatValue(c.in), c.want) << c.want;
}

TEST(Logger, LinesFromTwoThreadsNeverInterleave) {
  std::FILE* tmp = std::tmpfile();
  ASSERT_NE(tmp, nullptr);
  SetOutput(tmp);
  // A long message makes any interleaving of two writers show up inside a line.
  std::string long_msg(5000, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) Info(long_msg);
    });
  for (auto& th : threads) th.join();
  SetOutput(nullptr);
  std::rewind(tmp);
  // 8192 bytes holds one whole line (5000 x's plus the prefix), so each fgets returns exactly one
  // line.
  char buf[8192];
  int lines = 0;
  while (std::fgets(buf, sizeof buf, tmp)) {
    std::string line(buf);
    EXPECT_TRUE(line.ends_with(" level=info msg=" + long_msg + "\n"));
    ++lines;
  }
  // Two threads times 200 lines each.
  EXPECT_EQ(lines, 400);
  std::fclose(tmp);
}

TEST(LoggerDeathTest, FatalWritesOneLineAndExitsWithOne) {
  // The death-test pattern is matched against what the child process wrote to stderr, the default
  // output.
  EXPECT_EXIT(Fatal("boom"), testing::ExitedWithCode(1), "level=fatal msg=boom\n");
}

// What a peer echoed back goes out with the secrets hidden, at every level.
TEST(LoggerDeathTest, SecretsNeverShow) {
  // This value has 17 characters, above the minimum size, so it is registered.
  redact::Register("sts-logger-7f3a9c");
  std::FILE* tmp = std::tmpfile();
  ASSERT_NE(tmp, nullptr);
  SetOutput(tmp);
  Info("echo: x-hvn-security-token: sts-logger-7f3a9c");
  Error("bare sts-logger-7f3a9c");
  SetOutput(nullptr);
  std::rewind(tmp);
  char buf[512];
  std::string all;
  while (std::fgets(buf, sizeof buf, tmp)) all += buf;
  std::fclose(tmp);
  EXPECT_NE(all.find("level=info msg=\"echo: x-hvn-security-token: ******\"\n"), std::string::npos)
      << all;
  EXPECT_NE(all.find("level=error msg=\"bare ******\"\n"), std::string::npos) << all;
  EXPECT_EXIT(Fatal("403: sts-logger-7f3a9c"), testing::ExitedWithCode(1),
              "level=fatal msg=\"403: \\*\\*\\*\\*\\*\\*\"\n");
  // Clears the registry so the value does not carry over into other tests.
  redact::ForgetAllForTest();
}

}  // namespace
}  // namespace corvish::log
