/*
 * Builds the exact texts the end-to-end tests compare against: logger lines, request ids and
 * five-line SDK error texts, seeded byte blocks, and connect's standard output with its leading
 * dialer lines stripped.
 */
#include "tests/e2e/texts.h"

#include <fmt/format.h>

#include <cctype>
#include <cstring>
#include <random>
#include <regex>

#include "common/logger.h"

namespace corvish::e2e {

std::string CaseName(const std::string& label) {
  std::string name;
  for (char ch : label) {
    if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
  }
  return name;
}

std::string LogLine(const std::string& level, const std::string& msg) {
  return "level=" + level + " msg=" + log::FormatValue(msg) + "\n";
}

// The number is zero-padded to twelve digits, so RequestId(7) ends in 000000000007.
std::string RequestId(int n) { return "5A1D0C2E-57A7-4D1E-9C0D-" + fmt::format("{:012d}", n); }

std::string SdkErrorText(int status, const std::string& code, const std::string& message,
                         int request) {
  std::string id = RequestId(request);
  return fmt::format(
      "SDKError:\n   StatusCode: {0}\n   Code: {1}\n   Message: code: {0}, {2} request id: {3}\n"
      "   Data: "
      "{{\"Code\":\"{1}\",\"Message\":\"{2}\",\"RequestId\":\"{3}\",\"statusCode\":{0}}}\n",
      status, code, message, id);
}

std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::string out(n, '\0');
  // Each step copies up to eight bytes of one 64-bit draw. For n = 10 the second draw gives only
  // two bytes, so a longer n with the same seed extends the shorter result rather than changing
  // it.
  for (size_t i = 0; i < n; i += 8) {
    uint64_t v = gen();
    std::memcpy(out.data() + i, &v, std::min<size_t>(8, n - i));
  }
  return out;
}

std::string TunnelBytes(const std::string& out) {
  static const std::regex kDialerLine(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d proxy-dialer: [^\n]*\n)");
  std::string rest = out;
  std::smatch m;
  // match_continuous anchors each match at the start of what is left, so only dialer lines ahead
  // of the first other byte are removed.
  while (std::regex_search(rest, m, kDialerLine, std::regex_constants::match_continuous)) {
    rest.erase(0, m.length(0));
  }
  return rest;
}

}  // namespace corvish::e2e
