#include "tunnel/tunnel_url.h"

#include <gtest/gtest.h>

namespace corvish::tunnel {
namespace {

TEST(GetProxyUrl, ReplacesTheFirstOccurrenceOfEach) {
  struct Case {
    std::optional<std::string> in;
    std::string want;
  } cases[] = {
      {"https://ide.example.com/ide/abc?x=1", "wss://ide.example.com/proxy/localhost/22abc?x=1"},
      {"https://h/ide/", "wss://h/proxy/localhost/22"},
      // Only the scheme's https, only the first /ide/.
      {"https://h/https/ide/a/ide/b", "wss://h/https/proxy/localhost/22a/ide/b"},
      // An http URL keeps its scheme; the dial rejects it later.
      {"http://h/ide/x", "http://h/proxy/localhost/22x"},
      {"no-scheme/ide/", "no-scheme/proxy/localhost/22"},
      {"", ""},
      {std::nullopt, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(GetProxyUrl(c.in), c.want) << c.in.value_or("(unset)");
}

}  // namespace
}  // namespace corvish::tunnel
