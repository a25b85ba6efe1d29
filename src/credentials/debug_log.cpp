#include "credentials/debug_log.h"

#include <cstdio>
#include <mutex>
#include <string>

#include "common/env.h"

namespace corvish::credentials {

namespace {

bool ChannelOn() {
  static const bool on = [] {
    std::string list = env::Get("DEBUG");
    for (size_t start = 0;;) {
      size_t comma = list.find(',', start);
      if (list.substr(start, comma - start) == "credential") return true;
      if (comma == std::string::npos) return false;
      start = comma + 1;
    }
  }();
  return on;
}

std::mutex sink_mu;
std::function<void(std::string_view)> sink;

}  // namespace

void debugLog(std::string_view line) {
  {
    std::lock_guard<std::mutex> lock(sink_mu);
    if (sink) {
      sink(line);
      return;
    }
  }
  if (!ChannelOn()) return;
  std::string out(line);
  out += '\n';
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

void SetDebugSinkForTesting(std::function<void(std::string_view)> s) {
  std::lock_guard<std::mutex> lock(sink_mu);
  sink = std::move(s);
}

}  // namespace corvish::credentials
